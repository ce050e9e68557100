/* Brackets the module's writable state (see module_state.h); added to the
 * default linker script of the fuzz targets.  Whole pages, so that the
 * state can be made read-only while an export that must not change it
 * runs. */
SECTIONS
{
  .probe.state : {
    . = ALIGN(4096);
    probe_state_begin = .;
    KEEP(*(.probe.state))
    . = ALIGN(4096);
    probe_state_end = .;
  }
}
INSERT AFTER .data;
