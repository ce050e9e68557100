// The native front end: the virtual tester around the natively built module.
#include <malloc.h>

#include "tester/core/cli.h"

int main(int argc, char** argv)
{
    // One heap for the few threads a run has (the datalogs', the report's
    // first pass, the end's safety log): glibc would give each its own,
    // whose high-water marks add up and make the peak depend on which
    // thread's work happened to be largest.
    mallopt(M_ARENA_MAX, 1);
    // Large blocks (a wafer's encoded records, the datalogs' buffers) always
    // mapped of their own and given back when freed: glibc would otherwise
    // raise the threshold at the first such free and take the next wafer's
    // from the heap, where they stay resident after it, so that every lot
    // of two wafers or more would peak above one wafer's.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    return vt::TesterMain(argc, argv);
}
