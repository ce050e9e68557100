/* Included ahead of every module source in the fuzz build: the module's
 * writable globals (result buffers, site state, every item's values, static
 * or not) land in one section, .probe.state, that module_state.ld brackets
 * with probe_state_begin and probe_state_end.  With zero-initialised
 * globals kept out of .bss (-fno-zero-initialized-in-bss) that one data
 * section holds all of it, and the fuzz targets can put the module back to
 * its state at load before every input and see what an export changed.
 *
 * The name is not a C identifier on purpose: AddressSanitizer leaves
 * globals of such sections instrumented, so every array keeps its redzones.
 */
#pragma clang section data=".probe.state"
