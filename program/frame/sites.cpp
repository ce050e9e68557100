/* The site set saved at the start of every test item and restored at its
 * end; saving and restoring it, the pass flags and the limit rule are
 * inline in frame.h. */
#include "program/frame/frame.h"

SiteState g_sites;
