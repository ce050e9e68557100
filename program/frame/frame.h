/* What every test item stands on: the result buffers and their lookup, the
 * site bookkeeping around each item, the limit rule and the datalog row.
 * All state is module-level; nothing is allocated at run time.
 */
#ifndef PROBE_FRAME_H
#define PROBE_FRAME_H

#include "program/frame/export.h"
#include "program/frame/host_api.h"

/* Result buffers, one per measurement (Vdown and Vup measure through one
 * call site, each into its own buffer): a buffer shared by two
 * measurements would hand one the other's stale records. */
enum ResultBufferId {
    BUFFER_VDOWN,          /* Vdown's ViMeasure of every pad */
    BUFFER_VUP,            /* Vup's ViMeasure of every pad */
    BUFFER_IOFF_VCC,       /* Ioff, "VCC" */
    BUFFER_IOFF_IOVDD,     /* Ioff, "IOVDD" */
    BUFFER_PRE_TRIM_VCC,   /* Vref_Pre, "VCC" */
    BUFFER_PRE_TRIM_VREF,  /* Vref_Pre, "Vref" */
    BUFFER_POST_TRIM_VREF, /* Vref_Aft, "Vref" */
    BUFFER_POST_TRIM_VCC,  /* Vref_Aft, "VCC" */
    RESULT_BUFFERS         /* how many there are */
};
extern ResultBuffer g_resultBuffers[RESULT_BUFFERS];

/* A name to look result records up by, packed when the module is
 * compiled.  A touchdown looks up 62 records, and comparing each record's
 * name byte by byte was most of what the lookups cost; packed, it is one
 * word.  `word` is the name, its NUL and zero padding as a record's first
 * eight name bytes read as a little-endian word; `mask` selects the bytes
 * that must be equal, the name's and its NUL (a record's bytes after its
 * NUL are not compared).  Made only from a string literal of at most 7
 * characters, as every channel and supply name the host measures is; any
 * other name does not compile. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "names are packed as the host's bytes read as a word");

/* Never defined: the constructor below calls it only for a name that is
 * not a plain string (no NUL at its end, or one inside), which makes that
 * name's compilation fail. */
void ResultNameIsNotAString(void);

struct ResultName {
    const char *text; /* the name as the host calls take it */
    uint64_t word;
    uint64_t mask;

    template <size_t N>
    consteval ResultName(const char (&name)[N]) : text(name), word(0), mask(0)
    {
        static_assert(N <= sizeof word, "a result name of at most 7 characters");
        for (size_t i = 0; i < N; ++i) {
            if ((name[i] == '\0') != (i == N - 1))
                ResultNameIsNotAString();
            word |= static_cast<uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
            mask |= static_cast<uint64_t>(0xff) << (8 * i);
        }
    }
};

/* The record's first eight name bytes as a word. */
static inline uint64_t ResultNameWord(const MeasureResult &record)
{
    uint64_t word;
    __builtin_memcpy(&word, record.name, sizeof word);
    return word;
}

/* The record's first eight name bytes against the packed name: equal
 * where the mask selects, whatever follows the record's NUL. */
static inline bool ResultNameMatches(const MeasureResult &record, const ResultName &wanted)
{
    return ((ResultNameWord(record) ^ wanted.word) & wanted.mask) == 0;
}

/* Value of the first record (0..127) with this site index and exactly this
 * name; 0.0 when there is none.  Only a record's first 8 name bytes are
 * read: a match ends at the name's NUL, which lies within them. */
double FindSiteResult(const MeasureResult *buffer, const ResultName &name, int siteIndex);

/* Reads one measurement: element 0 from site index 0, element 1 from 1.
 * Both targets are overwritten; a site without a record reads 0.0, so no
 * value of an earlier run survives.  The host writes a measurement of both
 * sites as records 0 and 1, site 1 first: when they are that, each is the
 * first of its site and neither search is needed.  Inline: a touchdown
 * reads 31 measurements, and the call cost more than this test.  The four
 * conditions are folded into one word tested once: as four tests they were
 * four branches a measurement. */
static inline void ReadBothSites(const MeasureResult *buffer, const ResultName &name, double values[2])
{
    const uint64_t namesDiffer =
        ((ResultNameWord(buffer[0]) ^ name.word) | (ResultNameWord(buffer[1]) ^ name.word)) & name.mask;
    const uint32_t sitesDiffer =
        static_cast<uint32_t>(buffer[0].siteIndex) | (static_cast<uint32_t>(buffer[1].siteIndex) ^ 1u);
    if ((namesDiffer | sitesDiffer) == 0) {
        values[0] = buffer[0].value;
        values[1] = buffer[1].value;
        return;
    }
    values[0] = FindSiteResult(buffer, name, 0);
    values[1] = FindSiteResult(buffer, name, 1);
}

/* The host's site set as read at the start of the running item. The host
 * may write up to four words behind the pointer, so active and saved are
 * consecutive. */
struct SiteState {
    int32_t active[2];
    int32_t saved[2];
};
static_assert(sizeof(SiteState) == 16, "four consecutive words");
extern SiteState g_sites;

/* Reads the host's site set into g_sites and sets it again at once, so the
 * item runs on exactly the two words it read, whatever the host keeps
 * behind them.  Inline, as RestoreActiveSites: every item calls both, and
 * as calls into another file each cost more than its two host calls'
 * words. */
static inline void SaveActiveSites(void)
{
    g_sites.saved[0] = 0;
    g_sites.saved[1] = 0;
    GetActiveSites(g_sites.active);
    /* The host may have written past active[1]; saved is set again from
     * what it reported for the two sites. */
    g_sites.saved[0] = g_sites.active[0];
    g_sites.saved[1] = g_sites.active[1];
    SetActiveSites(g_sites.saved[0], g_sites.saved[1], -1, -1);
}

static inline void RestoreActiveSites(void)
{
    SetActiveSites(g_sites.saved[0], g_sites.saved[1], -1, -1);
}

/* The helpers below are inline: the items call them around every
 * measurement and datalog row, and as calls into another file each cost
 * more than its work, a row's words pushed twice among them. */

/* The flag is exactly 1. */
static inline bool SiteActive(int siteIndex)
{
    return g_sites.active[siteIndex] == 1;
}

/* Pass flags are 1.0 / 0.0: both 0.0, then 1.0 for every active site. */
static inline void StartSitePass(double sitePass[2])
{
    for (int s = 0; s < 2; ++s)
        sitePass[s] = SiteActive(s) ? 1.0 : 0.0;
}

struct Limits {
    double low;
    double high;
};

/* low <= value <= high, both included; NaN fails. */
static inline bool CheckSiteLimit(double value, double low, double high)
{
    return low <= value && value <= high; /* false for NaN */
}

/* Clears the pass flag of each site whose value is outside the limits. */
static inline void CheckBothSites(const double values[2], Limits limits, double sitePass[2])
{
    for (int s = 0; s < 2; ++s)
        if (!CheckSiteLimit(values[s], limits.low, limits.high))
            sitePass[s] = 0.0;
}

/* One datalog row: condition, value, then high limit before low limit. */
static inline void LogRow(int site, const char *item, double condition, const char *conditionUnit, double value,
                          const char *valueUnit, Limits limits)
{
    DataLog(site, item, condition, conditionUnit, "", value, valueUnit, "", limits.high, limits.low);
}

/* One row per active site, site 1 first. */
static inline void LogActiveSites(const char *item, double condition, const char *conditionUnit,
                                  const double values[2], const char *valueUnit, Limits limits)
{
    for (int s = 0; s < 2; ++s)
        if (SiteActive(s))
            LogRow(s + 1, item, condition, conditionUnit, values[s], valueUnit, limits);
}

/* Amperes as the host reports them to the microamperes we log and judge. */
static inline void ScaleToMicroamps(double values[2])
{
    values[0] = values[0] * 1000000.0;
    values[1] = values[1] * 1000000.0;
}

#endif
