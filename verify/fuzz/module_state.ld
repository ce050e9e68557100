/* Brackets the module's writable state (see module_state.h); added to the
 * default linker script of the fuzz targets. */
SECTIONS
{
  .probe.state : {
    probe_state_begin = .;
    KEEP(*(.probe.state))
    probe_state_end = .;
  }
}
INSERT AFTER .data;
