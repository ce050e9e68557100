/* Brackets the module's writable state (see module_state.h); added to the
 * default linker script of the fuzz targets.  The result buffers come
 * first, alone on their pages, which stay read-only but while the host
 * writes into one; the rest follows on pages of its own, read-only while
 * an export that must not change it runs. */
SECTIONS
{
  .probe.state : {
    . = ALIGN(4096);
    probe_state_begin = .;
    KEEP(*result_buffers.cpp.o(.probe.state))
    . = ALIGN(4096);
    probe_buffers_end = .;
    KEEP(*(.probe.state))
    . = ALIGN(4096);
    probe_state_end = .;
  }
}
INSERT AFTER .data;
