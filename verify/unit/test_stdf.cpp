// The STDF V4 library of the virtual tester: writer, reader and safe file
// writing, checked against hand-computed bytes and against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "tester/stdf/stdf_file.h"
#include "tester/stdf/stdf_reader.h"
#include "tester/stdf/stdf_records.h"
#include "tester/stdf/stdf_writer.h"
#include "verify/unit/scratch_dir.h"

namespace vt::stdf {

using Bytes = std::vector<std::uint8_t>;

// Gives upper-case hex with one space between bytes. Expected strings go through Hex and then this
// function, so their own spacing and comments do not matter and a failure shows both sides in the
// same form.
static std::string HexOf(const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t v : b) {
        if (!s.empty()) s += ' ';
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// Failure messages show a record as its bytes.
template <class R>
    requires requires { R::kName; }
// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into the unnamed
// namespace below, so the function has to stay out here. The kName constraint keeps it from taking
// over the printing of other types.
static void PrintTo(const R& r, std::ostream* os)
{
    *os << "[" << HexOf(EncodeRecord(r)) << "]";
}

namespace {

using Kind = ReadError::Kind;
namespace fs = std::filesystem;

::testing::AssertionResult Contains(const std::string& text, const std::string& part)
{
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << part << "\"";
}

::testing::AssertionResult StartsWith(const std::string& text, const std::string& prefix)
{
    // rfind with position 0 can match only at the start, so a long text is not searched to its end
    // for a prefix that is missing.
    if (text.rfind(prefix, 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not start with \"" << prefix << "\"";
}

// "02 00 00 0A" -> bytes.
Bytes Hex(std::string_view text)
{
    Bytes out;
    // The high digit still waiting for its partner, or -1 when a new byte begins. For "0A" it
    // holds 0 after the first digit, and the second one then gives 0 << 4 | 10 = 10.
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        // Anything but a hex digit is passed over, so spaces may stand wherever they help the
        // reader. A last digit without a partner is dropped without notice, so a hex string needs
        // an even number of digits.
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A record from a hand-written body: the header is the only thing computed.
Bytes Rec(std::uint8_t typ, std::uint8_t sub, std::string_view bodyHex)
{
    // REC_LEN counts the body alone, not the four header bytes, and goes low byte first. Rec(5,
    // 20, "01 01 00 03") gives 04 00 05 14 01 01 00 03. Two length bytes limit the body to 65535
    // bytes.
    const Bytes body = Hex(bodyHex);
    Bytes out = {static_cast<std::uint8_t>(body.size() & 0xFF), static_cast<std::uint8_t>(body.size() >> 8), typ,
                 sub};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// REC_LEN 2, type 0/10, CPU_TYP 2 (little-endian), STDF_VER 4. These are six bytes, so a record
// placed after them starts at offset 6, the offset many of the error cases below expect.
const Bytes kFarBytes = Hex("02 00 00 0A 02 04");
// FINISH_T 0, DISP_COD space, two empty strings.
const Bytes kMrrBytes = Hex("07 00 01 14 00 00 00 00 20 00 00");

// FAR, body, MRR: a complete file around some records.
Bytes File(const Bytes& body)
{
    // The body's first record comes back as records[1], between the FAR and the MRR.
    return Cat({kFarBytes, body, kMrrBytes});
}

Bytes ReadBytes(const fs::path& p)
{
    // A file that cannot be opened reads as no bytes, so a comparison with the expected content
    // fails instead of throwing.
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& p, const std::string& text)
{
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file when the function returns. Earlier content is replaced.
    std::ofstream(p, std::ios::binary) << text;
}

PtrTail Limits(double lo, double hi, std::string units)
{
    // Scales, formats, spec limits and OPT_FLAG keep the defaults of PtrTail. Tests that care
    // about them set them afterwards.
    PtrTail t;
    t.lo_limit = lo;
    t.hi_limit = hi;
    t.units = std::move(units);
    return t;
}

// Head, site, flags and alarm text keep their defaults. Without the last argument the record has
// no tail, which is different from a tail full of default values.
Ptr MakePtr(std::uint32_t testNum, double result, std::string txt, std::optional<PtrTail> tail = std::nullopt)
{
    Ptr p;
    p.test_num = testNum;
    p.result = result;
    p.test_txt = std::move(txt);
    p.tail = std::move(tail);
    return p;
}

// One lot with every record type, every field away from its default (so a
// field written in the wrong place cannot read back equal), then each type
// again as default-constructed (the "missing" values must survive too).
// One MRR, at the end: the file is complete only there.
// Floats are exact in R4.
std::vector<StdfRecord> SampleLot()
{
    std::vector<StdfRecord> lot;
    // Tests rely on the order of this list: the FAR is record 0, and the filled-in PRR is record
    // 8.
    lot.push_back(Far{});

    Mir mir;
    mir.setup_t = 1700000000;
    mir.start_t = 1700000123;
    mir.stat_num = 3;
    mir.mode_cod = 'P';
    mir.rtst_cod = 'N';
    mir.prot_cod = 'A';
    mir.burn_tim = 0x0102;
    mir.cmod_cod = 'C';
    // Member pointers let one loop give each of the 30 strings its own text, "mir0" to "mir29", so
    // two strings that are swapped on one side only cannot read back equal.
    std::string Mir::*mirText[] = {
        &Mir::lot_id,   &Mir::part_typ, &Mir::node_nam, &Mir::tstr_typ, &Mir::job_nam,  &Mir::job_rev,
        &Mir::sblot_id, &Mir::oper_nam, &Mir::exec_typ, &Mir::exec_ver, &Mir::test_cod, &Mir::tst_temp,
        &Mir::user_txt, &Mir::aux_file, &Mir::pkg_typ,  &Mir::famly_id, &Mir::date_cod, &Mir::facil_id,
        &Mir::floor_id, &Mir::proc_id,  &Mir::oper_frq, &Mir::spec_nam, &Mir::spec_ver, &Mir::flow_id,
        &Mir::setup_id, &Mir::dsgn_rev, &Mir::eng_id,   &Mir::rom_cod,  &Mir::serl_num, &Mir::supr_nam};
    for (std::size_t i = 0; i < std::size(mirText); ++i) mir.*mirText[i] = "mir" + std::to_string(i);
    lot.push_back(mir);

    Sdr sdr;
    sdr.head_num = 2;
    sdr.site_grp = 4;
    sdr.site_num = {1, 2, 9};
    // The same for the 16 strings that follow the site list, "sdr0" to "sdr15".
    std::string Sdr::*sdrText[] = {&Sdr::hand_typ, &Sdr::hand_id,  &Sdr::card_typ, &Sdr::card_id,
                                   &Sdr::load_typ, &Sdr::load_id,  &Sdr::dib_typ,  &Sdr::dib_id,
                                   &Sdr::cabl_typ, &Sdr::cabl_id,  &Sdr::cont_typ, &Sdr::cont_id,
                                   &Sdr::lasr_typ, &Sdr::lasr_id,  &Sdr::extr_typ, &Sdr::extr_id};
    for (std::size_t i = 0; i < std::size(sdrText); ++i) sdr.*sdrText[i] = "sdr" + std::to_string(i);
    lot.push_back(sdr);

    lot.push_back(Wcr{200.0, 2.5, 1.25, 3, 'D', -12, 34, 'R', 'U'});
    lot.push_back(Wir{1, 4, 1700000200, "W03"});
    lot.push_back(Pir{1, 2});

    Ptr first = MakePtr(0x01020304, -1.5, "Vref1", Limits(1.125, 1.375, "V"));
    first.site_num = 2;
    first.test_flg = kTestFlgFail;
    first.parm_flg = kParmFlgAboveHigh;
    first.alarm_id = "clamp";
    // Set by hand so that the spec limits assigned below count as present in the record.
    first.tail->opt_flag = kPtrOptReserved;  // spec limits too
    first.tail->res_scal = -3;
    first.tail->llm_scal = 2;
    first.tail->hlm_scal = 6;
    first.tail->c_resfmt = "%7.3f";
    first.tail->c_llmfmt = "%5.1f";
    first.tail->c_hlmfmt = "%6.2f";
    first.tail->lo_spec = 0.75;
    first.tail->hi_spec = 1.75;
    lot.push_back(first);
    // The same test number again, now without a tail. The reader has to return it that way and
    // must not carry over the limits of the first PTR.
    Ptr later = MakePtr(0x01020304, 1.25, "Vref1");
    later.site_num = 2;
    lot.push_back(later);

    // The zero in the middle of PART_FIX shows that the bytes are counted and do not end at the
    // first zero, as a C string would.
    lot.push_back(Prr{1, 2, kPartFlgFailed, 7, 5, 12, -3, 263, 250, "17", "edge", {0xAB, 0x00, 0xCD}});
    lot.push_back(Wrr{1, 4, 1700000900, 480, 2, 1, 401, 470, "W03", "FAB3", "FR9", "MSK", "user", "exec"});
    lot.push_back(Tsr{kAllSitesHead, 0, 'P', 0x0A0B0C0D, 480, 12, 1, "Vref2", "main", "T2",
                      kTsrOptReserved, 0.5, -2.0, 4.0, 150.0, 256.0});
    lot.push_back(Hbr{kAllSitesHead, 0, 5, 17, 'F', "Vref fail"});
    lot.push_back(Sbr{1, 2, 12, 9, 'P', "good"});
    lot.push_back(Pcr{kAllSitesHead, 0, 480, 2, 1, 401, 470});

    // From here on the records are default-constructed. Their turn comes after the filled ones, so
    // a value left over from an earlier record of the same type would show.
    lot.push_back(Mir{});
    lot.push_back(Sdr{});
    lot.push_back(Wcr{});
    lot.push_back(Wir{});
    lot.push_back(Pir{});
    lot.push_back(Ptr{});
    lot.push_back(Prr{});
    lot.push_back(Wrr{});
    lot.push_back(Tsr{});
    lot.push_back(Hbr{});
    lot.push_back(Sbr{});
    lot.push_back(Pcr{});

    lot.push_back(Mrr{1700001000, 'Q', "user lot text", "exec lot text"});
    return lot;
}

// Where each record of `bytes` starts, read from the REC_LEN fields.
std::vector<std::size_t> RecordStarts(const Bytes& bytes)
{
    std::vector<std::size_t> starts;
    // The length bytes come low byte first, and each step adds the 4 header bytes: a FAR at 0 with
    // REC_LEN 2 puts the next record at 6. The walk stops when fewer than four bytes remain. It
    // trusts the lengths, so use it on undamaged data.
    for (std::size_t pos = 0; pos + 4 <= bytes.size(); pos += 4 + (bytes[pos] | bytes[pos + 1] << 8))
        starts.push_back(pos);
    return starts;
}

void ExpectSameRecords(const std::vector<StdfRecord>& got, const std::vector<StdfRecord>& want)
{
    // Equal sizes make the indexing below valid. ASSERT leaves only this helper, so the calling
    // test carries on after a failure here.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "record " << i << " (" << RecordName(want[i]) << ")";
}

// ---------------------------------------------------------------------------
// Writer and reader together

TEST(StdfRoundTripTest, EveryRecordTypeReadsBackEqual)
{
    const std::vector<StdfRecord> lot = SampleLot();
    const ReadResult r = ReadStdf(EncodeRecords(lot));
    // The streamed message is evaluated only when the assertion fails, so r.error is not
    // dereferenced on success. The tests below use the same pattern.
    ASSERT_TRUE(r.ok()) << r.error->message;
    // A record type the reader did not know would be counted here instead of being returned.
    EXPECT_EQ(r.skipped, 0u);
    ExpectSameRecords(r.records, lot);
}

TEST(StdfRoundTripTest, CallbackSeesTheRecordsTheVectorHolds)
{
    const Bytes bytes = EncodeRecords(SampleLot());
    std::vector<StdfRecord> seen;
    // The callback takes the records one by one, so the result keeps none of them and only carries
    // the error and the counts.
    const ReadResult r = ReadStdf(bytes.data(), bytes.size(), [&seen](StdfRecord&& rec) { seen.push_back(rec); });
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_TRUE(r.records.empty());
    ExpectSameRecords(seen, SampleLot());
}

// R4 on the wire: nearest float, overflow to inf, sign of zero kept.
TEST(StdfRoundTripTest, R4RoundsDoubleToNearestFloat)
{
    struct Case {
        double written;
        double readBack;
    };
    const double fmax = std::numeric_limits<float>::max();
    const double inf = std::numeric_limits<double>::infinity();
    // 1 + 1e-9 lies far closer to 1 than to the next float, about 1.19e-7 higher, so it reads back
    // as 1. The values of size 1e300 exceed the largest float, and those of size 1e-50 lie below
    // the smallest one.
    const Case cases[] = {
        {0.1, static_cast<double>(0.1f)},
        {1.0 + 1e-9, 1.0},
        {-2.5e-3, static_cast<double>(-2.5e-3f)},
        {fmax, fmax},
        {1e300, inf},
        {-1e300, -inf},
        {1e-50, 0.0},
        {-1e-50, -0.0},
    };
    for (const Case& c : cases) {
        const ReadResult r = ReadStdf(EncodeRecords({Far{}, MakePtr(1, c.written, "x"), Mrr{}}));
        ASSERT_TRUE(r.ok()) << r.error->message;
        const double got = std::get<Ptr>(r.records[1]).result;
        // Compared as bits because 0.0 == -0.0 is true, which would hide a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.readBack))
            << "wrote " << c.written << ", read " << got;
    }
    // NaN gets its own check: it is unequal to itself, and its exact bit pattern is not something
    // the test demands.
    const ReadResult nan = ReadStdf(EncodeRecords({Far{}, MakePtr(1, std::nan(""), "x"), Mrr{}}));
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(std::isnan(std::get<Ptr>(nan.records[1]).result));
}

// C*n has one length byte: longer strings are cut to 255 bytes.
TEST(StdfRoundTripTest, StringsLongerThan255BytesAreCut)
{
    // Both sides of the limit, the empty string, and a length far above it.
    for (std::size_t length : {0u, 1u, 254u, 255u, 256u, 1000u}) {
        std::string name;
        // Running letters instead of one repeated character, so that text kept from the wrong end
        // or shifted by one does not match.
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i % 26);
        const Hbr hbr{1, 1, 3, 4, 'F', name};
        const Bytes rec = EncodeRecord(hbr);
        const std::size_t kept = std::min<std::size_t>(length, 255);
        // HEAD_NUM SITE_NUM HBIN_NUM HBIN_CNT HBIN_PF = 9 bytes, then the length byte.
        ASSERT_EQ(rec.size(), 4 + 9 + 1 + kept) << length;
        // From 254 bytes of text on, the second length byte matters too: 255 kept bytes give 9 + 1
        // + 255 = 265, which is stored as 09 01.
        EXPECT_EQ(rec[0] | rec[1] << 8, static_cast<int>(9 + 1 + kept)) << length;
        // The length byte has to state what was kept. For 256 characters a plain cast of the
        // length would store 0.
        EXPECT_EQ(rec[4 + 9], kept) << length;

        const ReadResult r = ReadStdf(File(rec));
        ASSERT_TRUE(r.ok()) << r.error->message;
        EXPECT_EQ(std::get<Hbr>(r.records[1]).hbin_nam, name.substr(0, kept)) << length;
    }
}

TEST(StdfRoundTripTest, PartFixAndSiteListAreCutTo255)
{
    Bytes fix(300);
    std::vector<std::uint8_t> sites(300);
    // 300 entries are 45 too many. A count that merely wrapped would say 300 - 256 = 44, and the
    // reader would then take the rest for other fields.
    for (std::size_t i = 0; i < 300; ++i) {
        fix[i] = static_cast<std::uint8_t>(i * 7);
        sites[i] = static_cast<std::uint8_t>(i);
    }
    Prr prr;
    prr.part_fix = fix;
    Sdr sdr;
    sdr.site_num = sites;
    // This string comes after the site list in the record, so it reads back only if the site count
    // agrees with the number of sites written.
    sdr.extr_id = "after the sites";

    const ReadResult r = ReadStdf(EncodeRecords({Far{}, prr, sdr, Mrr{}}));
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_EQ(std::get<Prr>(r.records[1]).part_fix, Bytes(fix.begin(), fix.begin() + 255));
    const Sdr& back = std::get<Sdr>(r.records[2]);
    EXPECT_EQ(back.site_num, std::vector<std::uint8_t>(sites.begin(), sites.begin() + 255));
    EXPECT_EQ(back.extr_id, "after the sites");
}

// ---------------------------------------------------------------------------
// Writer: bytes computed by hand from the record layouts

struct Golden {
    const char* name;
    StdfRecord record;
    // The whole record, header included. The writer test compares against it and the reader test
    // parses it, so one mistake made in both directions cannot cancel out.
    const char* hex;
};

// The header in the table says 4B, which is 75: 15 bytes of numbers and codes up to CMOD_COD, then
// 30 strings of two bytes each. One letter per string makes the field order readable in the hex.
Mir GoldenMir()
{
    Mir m;
    m.setup_t = 0x5F5E1000;
    m.start_t = 0x5F5E103C;
    m.stat_num = 7;
    m.mode_cod = 'P';
    m.rtst_cod = 'N';
    m.prot_cod = ' ';
    // Two different bytes, so the expected 02 01 shows that the low byte goes first.
    m.burn_tim = 0x0102;
    m.cmod_cod = 'C';
    // LOT_ID "a" ... SUPR_NAM "D": 26 lower-case letters, then A to D.
    std::string* text[] = {&m.lot_id,   &m.part_typ, &m.node_nam, &m.tstr_typ, &m.job_nam,  &m.job_rev,
                           &m.sblot_id, &m.oper_nam, &m.exec_typ, &m.exec_ver, &m.test_cod, &m.tst_temp,
                           &m.user_txt, &m.aux_file, &m.pkg_typ,  &m.famly_id, &m.date_cod, &m.facil_id,
                           &m.floor_id, &m.proc_id,  &m.oper_frq, &m.spec_nam, &m.spec_ver, &m.flow_id,
                           &m.setup_id, &m.dsgn_rev, &m.eng_id,   &m.rom_cod,  &m.serl_num, &m.supr_nam};
    // Index 25 gives 'z', 26 gives 'A' and 29 gives 'D'.
    for (int i = 0; i < 30; ++i) *text[i] = std::string(1, static_cast<char>(i < 26 ? 'a' + i : 'A' + i - 26));
    return m;
}

// REC_LEN is 31, which is 49: 12 bytes up to RESULT, 6 for TEST_TXT and ALARM_ID, 4 for OPT_FLAG
// and the scales, 8 for the limits, 11 for UNITS and the three formats, and 8 for the spec limits.
// The empty ALARM_ID still takes its length byte because the tail follows it.
Ptr GoldenPtrWithTail()
{
    Ptr p = MakePtr(0x01020304, -1.25, "Ioff", Limits(-2.0, 0.5, "uA"));
    p.site_num = 2;
    p.test_flg = kTestFlgNoPassFail;
    p.parm_flg = kParmFlgLowPassesIfEqual | kParmFlgHighPassesIfEqual;
    p.tail->opt_flag = kPtrOptReserved;
    p.tail->llm_scal = -3;
    p.tail->hlm_scal = 6;
    p.tail->c_resfmt = "%7.3f";
    p.tail->lo_spec = -4.0;
    p.tail->hi_spec = 1.0;
    return p;
}

// With no alarm text and no tail the record stops after TEST_TXT: 12 + 6 = 18 bytes, so REC_LEN is
// 12 in hex.
Ptr GoldenShortPtr()
{
    Ptr p = MakePtr(1000, 2.5, "Vref1");
    p.site_num = 2;
    p.test_flg = kTestFlgFail;
    p.parm_flg = kParmFlgAboveHigh;
    return p;
}

// The numbers are chosen to show byte order and sign: 0x1234 appears as 34 12, -3 in two bytes as
// FD FF, and an X of -32768 as 00 80. The table is built at program start and calls only functions
// defined above it.
const Golden kGolden[] = {
    {"FAR", Far{}, "02 00 00 0A  02 04"},
    {"PIR", Pir{1, 2}, "02 00 05 0A  01 02"},
    {"MRR, all missing", Mrr{}, "07 00 01 14  00 00 00 00  20  00  00"},  // FINISH_T, DISP_COD, 2 x C*n
    {"PTR without tail", GoldenShortPtr(),
     "12 00 0F 0A"
     "  E8 03 00 00  01 02 80 08"      // TEST_NUM 1000, head, site, TEST_FLG, PARM_FLG
     "  00 00 20 40"                   // RESULT 2.5
     "  05 56 72 65 66 31"},           // TEST_TXT "Vref1"; ALARM_ID empty: left out
    {"PTR with tail", GoldenPtrWithTail(),
     "31 00 0F 0A"
     "  04 03 02 01  01 02 40 C0"      // TEST_NUM 0x01020304, head, site, flags
     "  00 00 A0 BF"                   // RESULT -1.25
     "  04 49 6F 66 66  00"            // TEST_TXT "Ioff", ALARM_ID ""
     "  02  00 FD 06"                  // OPT_FLAG, RES_SCAL 0, LLM_SCAL -3, HLM_SCAL 6
     "  00 00 00 C0  00 00 00 3F"      // LO_LIMIT -2, HI_LIMIT 0.5
     "  02 75 41  05 25 37 2E 33 66"   // UNITS "uA", C_RESFMT "%7.3f"
     "  00  00"                        // C_LLMFMT, C_HLMFMT
     "  00 00 80 C0  00 00 80 3F"},    // LO_SPEC -4, HI_SPEC 1
    {"PRR", Prr{1, 2, kPartFlgFailed, 0x0102, 5, 0x1234, -3, 263, 250, "17", "", {0xAB}},
     "17 00 05 14"
     "  01 02 08  02 01  05 00  34 12"  // head, site, PART_FLG, NUM_TEST, HARD_BIN, SOFT_BIN
     "  FD FF  07 01  FA 00 00 00"      // X -3, Y 263, TEST_T 250
     "  02 31 37  00  01 AB"},          // PART_ID "17", PART_TXT "", PART_FIX {AB}
    {"WCR", Wcr{200.0, 2.5, 1.25, 3, 'D', -32768, 12, 'R', 'D'},
     "14 00 02 1E"
     "  00 00 48 43  00 00 20 40  00 00 A0 3F"  // 200, 2.5, 1.25
     "  03 44  00 80  0C 00  52 44"},           // mm, 'D', X missing, Y 12, 'R', 'D'
    {"TSR", Tsr{kAllSitesHead, 1, 'P', 0x0A0B0C0D, 100, 3, kUnknownCount, "Vref2", "", "T",
                kTsrOptReserved | kTsrOptNoTime, 0.0, 1.0, 2.0, 150.0, 256.0},
     "31 00 0A 1E"
     "  FF 01 50  0D 0C 0B 0A"                    // head 255, site, 'P', TEST_NUM
     "  64 00 00 00  03 00 00 00  FF FF FF FF"    // EXEC_CNT, FAIL_CNT, ALRM_CNT
     "  05 56 72 65 66 32  00  01 54"             // TEST_NAM, SEQ_NAME, TEST_LBL
     "  CC"                                       // OPT_FLAG: TEST_TIM invalid
     "  00 00 00 00  00 00 80 3F  00 00 00 40"    // TEST_TIM, TEST_MIN 1, TEST_MAX 2
     "  00 00 16 43  00 00 80 43"},               // TST_SUMS 150, TST_SQRS 256
    {"MIR", GoldenMir(),
     "4B 00 01 0A"
     "  00 10 5E 5F  3C 10 5E 5F  07"  // SETUP_T, START_T, STAT_NUM
     "  50 4E 20  02 01  43"           // MODE_COD, RTST_COD, PROT_COD, BURN_TIM, CMOD_COD
     "  01 61 01 62 01 63 01 64 01 65 01 66 01 67 01 68 01 69 01 6A"
     "  01 6B 01 6C 01 6D 01 6E 01 6F 01 70 01 71 01 72 01 73 01 74"
     "  01 75 01 76 01 77 01 78 01 79 01 7A 01 41 01 42 01 43 01 44"},
};

TEST(StdfWriterTest, WritesRecordsByteForByte)
{
    // Both sides pass through HexOf so that a mismatch prints as two hex lines that can be
    // compared by eye.
    for (const Golden& g : kGolden) EXPECT_EQ(HexOf(EncodeRecord(g.record)), HexOf(Hex(g.hex))) << g.name;
}

TEST(StdfReaderTest, ReadsHandWrittenRecords)
{
    for (const Golden& g : kGolden) {
        // The FAR and MRR entries are wrapped too, so the reader also has to accept a second FAR
        // and an MRR that is not the last record.
        const ReadResult r = ReadStdf(File(Hex(g.hex)));
        ASSERT_TRUE(r.ok()) << g.name << ": " << r.error->message;
        ASSERT_EQ(r.records.size(), 3u) << g.name;
        EXPECT_EQ(r.records[1], g.record) << g.name;
    }
}

// A PTR without its tail ends after the last of RESULT, TEST_TXT, ALARM_ID
// that carries something.
TEST(StdfWriterTest, PtrEndsAfterItsLastFieldInUse)
{
    struct Case {
        const char* testTxt;
        const char* alarmId;
        bool tail;
        int recLen;
    };
    // The 12 bytes up to RESULT are TEST_NUM 4, head, site and the two flags 1 each, and RESULT 4.
    // "Vref1" adds 1 + 5 and "A7" adds 1 + 2, so both together give 21. An alarm text without a
    // test text still costs the empty string's length byte: 12 + 1 + 3 = 16.
    const Case cases[] = {
        {"", "", false, 12},         // up to RESULT
        {"Vref1", "", false, 18},    // + TEST_TXT
        {"", "A7", false, 16},       // + empty TEST_TXT + ALARM_ID
        {"Vref1", "A7", false, 21},  // + both
        // + both, OPT_FLAG, 3 scales, 2 limits, UNITS "V", 3 formats, 2 specs
        {"Vref1", "", true, 18 + 1 + 1 + 3 + 8 + 2 + 3 + 8},
        // a tail keeps the empty TEST_TXT and ALARM_ID before it
        {"", "", true, 12 + 1 + 1 + 1 + 3 + 8 + 2 + 3 + 8},
    };
    for (const Case& c : cases) {
        Ptr p = MakePtr(7, 1.5, c.testTxt);
        p.alarm_id = c.alarmId;
        if (c.tail) p.tail = Limits(1.0, 2.0, "V");
        const Bytes rec = EncodeRecord(p);
        // With a tail the lengths are 44 and 39. Nothing in the tail is left out, not even the
        // empty formats.
        EXPECT_EQ(rec[0] | rec[1] << 8, c.recLen) << c.testTxt << "/" << c.alarmId << "/" << c.tail;
        EXPECT_EQ(rec.size(), static_cast<std::size_t>(4 + c.recLen));

        const ReadResult r = ReadStdf(File(rec));
        ASSERT_TRUE(r.ok()) << r.error->message;
        // Reading back also shows that the shortened records mean the same as the full ones: the
        // omitted strings are empty and the tail is absent.
        EXPECT_EQ(r.records[1], StdfRecord(p));
    }
}

// kFirstPerTestOnly keeps the tail on the first PTR of each test number that
// has one and drops it from the later ones; kAsGiven writes what it gets.
TEST(StdfWriterTest, PtrTailModes)
{
    struct Step {
        std::uint32_t testNum;
        bool givenTail;
        // Whether a tail is expected in the file under kFirstPerTestOnly. Under kAsGiven the
        // expectation is givenTail itself.
        bool tailFirstPerTest;
    };
    // Test 30 is the telling one: its first PTR has no tail and must not use up its turn, so the
    // second one keeps its tail and the third loses it. Test numbers are mixed because the writer
    // has to remember each of them, not just the latest.
    const Step steps[] = {
        {10, true, true},   {20, true, true},  {10, true, false}, {30, false, false},
        {30, true, true},   {20, true, false}, {10, false, false}, {30, true, false},
    };
    for (PtrTails mode : {PtrTails::kAsGiven, PtrTails::kFirstPerTestOnly}) {
        // A new writer for each mode, so that the test numbers seen in one pass do not affect the
        // next. The mode is set before the first record.
        StdfWriter w;
        w.setPtrTails(mode);
        w.write(Far{});
        for (const Step& s : steps)
            w.write(MakePtr(s.testNum, 1.0, "t", s.givenTail ? std::optional(Limits(0.0, 2.0, "V")) : std::nullopt));
        w.write(Mrr{});

        const ReadResult r = ReadStdf(w.bytes());
        ASSERT_TRUE(r.ok()) << r.error->message;
        ASSERT_EQ(r.records.size(), std::size(steps) + 2);
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            // Step i is record i + 1 because the FAR comes first.
            const Ptr& p = std::get<Ptr>(r.records[i + 1]);
            const bool want = mode == PtrTails::kAsGiven ? steps[i].givenTail : steps[i].tailFirstPerTest;
            EXPECT_EQ(p.test_num, steps[i].testNum);
            EXPECT_EQ(p.tail.has_value(), want) << "step " << i << ", mode " << static_cast<int>(mode);
            if (want) {
                // The limits 0 and 2 are exact in R4, so the tail can be compared without a
                // tolerance.
                EXPECT_EQ(*p.tail, Limits(0.0, 2.0, "V"));
            }
        }
    }
}

TEST(StdfWriterTest, StreamAndFileGetTheBytesMemoryGets)
{
    const std::vector<StdfRecord> lot = SampleLot();
    StdfWriter memory;
    memory.write(lot);

    std::ostringstream os(std::ios::binary);
    StdfWriter toStream(os);
    toStream.write(lot);

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    StdfWriter toFile(f);
    toFile.write(lot);
    std::fflush(f);
    // After the last write the file position equals the number of bytes in the new file, so it
    // gives the size of the buffer.
    Bytes fromFile(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    ASSERT_EQ(std::fread(fromFile.data(), 1, fromFile.size(), f), fromFile.size());
    std::fclose(f);

    const Bytes expected = EncodeRecords(lot);
    EXPECT_EQ(memory.bytes(), expected);
    const std::string streamed = os.str();
    EXPECT_EQ(Bytes(streamed.begin(), streamed.end()), expected);
    EXPECT_EQ(fromFile, expected);
    // The count of bytes has to be the same for all three targets, not only for the one that keeps
    // the bytes.
    for (const StdfWriter* w : {&memory, &toStream, &toFile}) {
        EXPECT_TRUE(w->ok());
        EXPECT_EQ(w->bytesWritten(), expected.size());
    }
}

TEST(StdfWriterTest, FailingStreamIsReported)
{
    std::ostringstream os;
    // The stream is already bad before the writer sees it, so not even the first record gets
    // through. The failure has to show in ok(), and the lost bytes must not be counted.
    os.setstate(std::ios::badbit);
    StdfWriter w(os);
    w.write(Far{});
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.bytesWritten(), 0u);
}

// ---------------------------------------------------------------------------
// Reader: records that end early, other record types

// Fields left off the end of a record read as their defaults.
TEST(StdfReaderTest, RecordsEndingEarlyGetDefaults)
{
    // The expected records set only what the bytes say differently from the defaults. Fields that
    // are set nowhere either appear in the bytes with their default value or lie beyond the end of
    // the record.
    Prr prr;
    prr.site_num = 2;
    prr.part_flg = kPartFlgFailed;
    prr.num_test = 3;
    prr.hard_bin = 5;

    // The record ends before OPT_FLAG, so the reader must leave the tail absent and not make up
    // one with default limits.
    const Ptr bare = MakePtr(1000, 1.0, "");

    Ptr limitsOnly = MakePtr(1000, 1.0, "Vref");
    // The limits are present but the record ends before UNITS, so units, formats and spec limits
    // have to keep the defaults of PtrTail.
    limitsOnly.tail = PtrTail{};
    limitsOnly.tail->opt_flag = kPtrOptReserved;
    limitsOnly.tail->lo_limit = 1.0;
    limitsOnly.tail->hi_limit = 2.0;

    Ptr flagOnly = MakePtr(1000, 1.0, "Vref");
    flagOnly.tail = PtrTail{};
    // OPT_FLAG alone is enough to make a tail, and its value has to be kept as read, here F2.
    flagOnly.tail->opt_flag = 0xF2;

    Mir mir;
    mir.setup_t = 0x5F5E1000;
    mir.start_t = 0x5F5E103C;
    mir.stat_num = 7;
    mir.mode_cod = 'P';
    mir.rtst_cod = 'N';
    mir.burn_tim = 0x0102;
    mir.cmod_cod = 'C';

    Wcr wcr;
    wcr.wafr_siz = 200.0;
    wcr.die_ht = 2.5;
    wcr.die_wid = 1.25;
    wcr.wf_units = 3;

    Tsr tsr;
    tsr.test_num = 9;
    tsr.exec_cnt = 100;
    tsr.fail_cnt = 3;
    // Set because the bytes contain ALRM_CNT as four zeros. The fields after TEST_NAM are not in
    // the bytes and so keep their defaults.
    tsr.alrm_cnt = 0;
    tsr.test_nam = "Vref";

    Sdr sdr;
    sdr.site_num = {1, 2};

    struct Case {
        const char* name;
        Bytes record;
        StdfRecord expected;
    };
    const Case cases[] = {
        {"PRR up to HARD_BIN", Rec(5, 20, "01 02 08 03 00 05 00"), prr},
        {"PTR up to RESULT", Rec(15, 10, "E8 03 00 00 01 01 00 00 00 00 80 3F"), bare},
        {"PTR up to HI_LIMIT",
         Rec(15, 10, "E8 03 00 00 01 01 00 00 00 00 80 3F 04 56 72 65 66 00 02 00 00 00 00 00 80 3F 00 00 00 40"),
         limitsOnly},
        {"PTR up to OPT_FLAG", Rec(15, 10, "E8 03 00 00 01 01 00 00 00 00 80 3F 04 56 72 65 66 00 F2"), flagOnly},
        {"MIR up to CMOD_COD", Rec(1, 10, "00 10 5E 5F 3C 10 5E 5F 07 50 4E 20 02 01 43"), mir},
        {"WCR up to WF_UNITS", Rec(2, 30, "00 00 48 43 00 00 20 40 00 00 A0 3F 03"), wcr},
        {"TSR up to TEST_NAM",
         Rec(10, 30, "01 01 20 09 00 00 00 64 00 00 00 03 00 00 00 00 00 00 00 04 56 72 65 66"), tsr},
        {"SDR up to SITE_NUM", Rec(1, 80, "01 01 02 01 02"), sdr},
        {"PIR with no fields", Rec(5, 10, ""), Pir{}},
    };
    for (const Case& c : cases) {
        const ReadResult r = ReadStdf(File(c.record));
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error->message;
        ASSERT_EQ(r.records.size(), 3u) << c.name;
        EXPECT_EQ(r.records[1], c.expected) << c.name;
    }
}

TEST(StdfReaderTest, OtherRecordTypesAreSkippedAndCounted)
{
    const Bytes gdr = Rec(50, 10, "02 00 01 05 01 07");  // two U1 fields: 5, 7
    const Bytes dtr = Rec(50, 30, "05 68 65 6C 6C 6F");  // "hello"
    // A record with a header and no body, of a type without a name. Skipping it must move on by
    // exactly four bytes.
    const Bytes unnamed = Rec(180, 1, "");
    const Bytes pir = EncodeRecord(Pir{1, 2});
    // A known record stands between the skipped ones, which shows that the reader finds the next
    // header again after a body it did not decode.
    const ReadResult r = ReadStdf(File(Cat({gdr, pir, dtr, unnamed})));
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_EQ(r.skipped, 3u);
    ExpectSameRecords(r.records, {Far{}, Pir{1, 2}, Mrr{}});
}

// ---------------------------------------------------------------------------
// Reader: damaged input

// An interrupted run: the file cut after any byte.  Never accepted; the error
// names the record that was cut (or, between records, the missing MRR) and
// the records before it are kept.
TEST(StdfReaderTest, FileCutAtEveryOffsetIsReportedAtTheCutRecord)
{
    const std::vector<StdfRecord> lot = SampleLot();
    const Bytes full = EncodeRecords(lot);
    const std::vector<std::size_t> starts = RecordStarts(full);
    // The expectations below use one index for both lists, so the starts and the records have to
    // match one to one.
    ASSERT_EQ(starts.size(), lot.size());

    // cut is the number of bytes kept, from none up to all but the last.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        // The prefix is copied into its own vector, so a read beyond the cut leaves the allocation
        // and a sanitizer can notice it.
        const ReadResult r = ReadStdf(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        ASSERT_FALSE(r.ok()) << "cut at " << cut;
        const ReadError& e = *r.error;
        EXPECT_EQ(e.kind, Kind::kTruncated) << e.message;
        EXPECT_TRUE(StartsWith(e.message, "offset " + std::to_string(e.offset) + ": ")) << e.message;

        // The record the cut falls in: the last that starts at or before it.
        std::size_t index = 0;
        while (index + 1 < starts.size() && starts[index + 1] <= cut) ++index;
        // A cut of 6 ends right after the FAR: index is 1, one whole record is kept, and the error
        // names the missing MRR at offset 6. A cut of 0 is left out here because an empty input is
        // reported without a record name.
        const bool between = cut > 0 && starts[index] == cut;
        const std::size_t wholeRecords = index;
        if (between) {
            EXPECT_EQ(e.offset, cut) << e.message;
            EXPECT_EQ(e.record, "MRR") << e.message;
        } else {
            EXPECT_EQ(e.offset, starts[index]) << "cut at " << cut << ": " << e.message;
            // Type and subtype are the last two of the four header bytes. With a cut of 3 the FAR
            // cannot be named yet, with a cut of 4 it can.
            EXPECT_EQ(e.record, cut - starts[index] >= 4 ? RecordName(lot[index]) : "") << e.message;
        }
        ASSERT_EQ(r.records.size(), wholeRecords) << "cut at " << cut;
        for (std::size_t i = 0; i < wholeRecords; ++i) EXPECT_EQ(r.records[i], lot[i]);
    }
    // The uncut bytes are accepted, so the failures above come from the cut and not from the data.
    EXPECT_TRUE(ReadStdf(full).ok());
}

TEST(StdfReaderTest, RecLenPastTheEndIsReportedAtThatRecord)
{
    const std::vector<StdfRecord> lot = SampleLot();
    Bytes bytes = EncodeRecords(lot);
    const std::vector<std::size_t> starts = RecordStarts(bytes);
    const std::size_t prr = 8;
    // Stops the test if the order in SampleLot changes and index 8 is no longer a PRR.
    ASSERT_EQ(RecordName(lot[prr]), std::string("PRR"));
    // FF FF is REC_LEN 65535, more than the rest of the lot holds. The type bytes stay intact, so
    // the error can still name the record.
    bytes[starts[prr]] = 0xFF;
    bytes[starts[prr] + 1] = 0xFF;

    const ReadResult r = ReadStdf(bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, Kind::kTruncated);
    EXPECT_EQ(r.error->offset, starts[prr]);
    EXPECT_EQ(r.error->record, "PRR");
    EXPECT_TRUE(Contains(r.error->message, "PRR (5/20): REC_LEN 65535 runs past the end"));
    // Records before the damaged one are kept, so their number equals its index.
    EXPECT_EQ(r.records.size(), prr);
}

TEST(StdfReaderTest, GarbageIsRejectedWithOffsetAndType)
{
    struct Case {
        const char* name;
        Bytes bytes;
        Kind kind;
        std::size_t offset;
        // The name of the record, "type/subtype" if the type has no name, or empty if the header
        // was not complete.
        const char* record;
        const char* says;
    };
    // Read as a header, "Lot " gives type 0x74 = 116 and subtype 0x20 = 32, hence "116/32". Its
    // length bytes would claim 28492 bytes, yet the input must be reported as not STDF and not as
    // cut short.
    const std::string text = "Lot 7, wafer 3\n";
    // In the TEST_TXT case the length byte is 14, which is 20, so the field needs 21 bytes with
    // its own length byte while only 14 41 42 43 remain. The GDR case shows that the length of a
    // skipped type is checked as well: it claims 16 bytes and 2 follow.
    const Case cases[] = {
        {"text", Bytes(text.begin(), text.end()), Kind::kNotStdf, 0, "116/32", "does not start with a FAR"},
        {"first record not a FAR", Cat({EncodeRecord(Pir{}), kFarBytes, kMrrBytes}), Kind::kNotStdf, 0, "PIR",
         "does not start with a FAR"},
        {"big-endian", Hex("00 02 00 0A 01 04"), Kind::kUnsupported, 0, "FAR", "big-endian"},
        {"VAX CPU_TYP", Cat({Hex("02 00 00 0A 00 04"), kMrrBytes}), Kind::kUnsupported, 0, "FAR", "CPU_TYP 0"},
        {"STDF V3", Cat({Hex("02 00 00 0A 02 03"), kMrrBytes}), Kind::kUnsupported, 0, "FAR", "STDF_VER 3"},
        {"FAR without STDF_VER", Cat({Hex("01 00 00 0A 02"), kMrrBytes}), Kind::kMalformed, 0, "FAR", "REC_LEN 1"},
        {"TEST_TXT past REC_LEN", File(Rec(15, 10, "E8 03 00 00 01 01 00 00 00 00 80 3F 14 41 42 43")),
         Kind::kMalformed, 6, "PTR",
         "PTR (15/10): field TEST_TXT needs 21 bytes (length byte 20), the record has 4 left"},
        {"half a NUM_TEST", File(Rec(5, 20, "01 01 00 03")), Kind::kMalformed, 6, "PRR",
         "field NUM_TEST needs 2 bytes, the record has 1 left"},
        {"fewer sites than SITE_CNT", File(Rec(1, 80, "01 01 05 01 02")), Kind::kMalformed, 6, "SDR",
         "field SITE_NUM needs 5 bytes, the record has 2 left"},
        {"header cut", Cat({kFarBytes, Hex("05 00 05")}), Kind::kTruncated, 6, "",
         "record header cut short: 3 of 4 bytes"},
        {"GDR past the end", Cat({kFarBytes, Hex("10 00 32 0A 01 02")}), Kind::kTruncated, 6, "GDR",
         "GDR (50/10): REC_LEN 16 runs past the end of the data (2 bytes after the header)"},
        {"empty", Bytes{}, Kind::kTruncated, 0, "", "empty"},
    };
    for (const Case& c : cases) {
        const ReadResult r = ReadStdf(c.bytes);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error->kind, c.kind) << c.name << ": " << r.error->message;
        EXPECT_EQ(r.error->offset, c.offset) << c.name << ": " << r.error->message;
        EXPECT_EQ(r.error->record, c.record) << c.name << ": " << r.error->message;
        EXPECT_TRUE(Contains(r.error->message, c.says)) << c.name;
        EXPECT_TRUE(StartsWith(r.error->message, "offset " + std::to_string(c.offset) + ": ")) << c.name;
    }
}

// Random bytes and randomly damaged files (a cheap stand-in for the fuzzer,
// run under the sanitizers): no crash, an error inside the data, and what is
// read survives writing and reading again unchanged.
TEST(StdfReaderTest, SurvivesRandomAndDamagedInput)
{
    // A fixed seed gives the same inputs in each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    const Bytes good = EncodeRecords(SampleLot());
    auto check = [](const Bytes& input) {
        const ReadResult r = ReadStdf(input);
        if (r.error) {
            // An offset equal to the size is allowed: that is where a missing MRR is reported.
            EXPECT_LE(r.error->offset, input.size());
            EXPECT_TRUE(StartsWith(r.error->message, "offset " + std::to_string(r.error->offset) + ": "));
        }
        // Comparing with the input itself would not work: skipped records are gone, and a record
        // that ended early may be written out longer. So the first rewrite is the reference for
        // the second one.
        const Bytes again = EncodeRecords(r.records);
        const ReadResult r2 = ReadStdf(again);
        if (r2.error) {  // only a missing MRR, if the damage came before it
            EXPECT_EQ(r2.error->kind, Kind::kTruncated) << r2.error->message;
            EXPECT_EQ(r2.error->offset, again.size()) << r2.error->message;
        }
        // Bytes are compared because a damaged number may be NaN, which makes a record unequal to
        // its own copy.
        EXPECT_EQ(EncodeRecords(r2.records), again);
    };

    for (int i = 0; i < 2000; ++i) {
        // Half of the inputs begin with a valid FAR. Without it nearly all random bytes would be
        // turned away at the first record and the field decoding would hardly be reached.
        Bytes input = i % 2 ? kFarBytes : Bytes{};
        const std::size_t n = rng() % 80;
        for (std::size_t k = 0; k < n; ++k) input.push_back(static_cast<std::uint8_t>(rng()));
        check(input);
    }
    for (int i = 0; i < 3000; ++i) {
        Bytes input = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // One to four bytes are overwritten, and every third input is also cut, possibly down to
        // nothing.
        for (int k = 0; k < flips; ++k) input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
        if (i % 3 == 0) input.resize(rng() % input.size());
        check(input);
    }
}

// The record a reader's View shows (a FAR comes as itself).
template <class V, std::size_t I = 0>
StdfRecord RecordOfView(const V& v)
{
    using R = std::variant_alternative_t<I, StdfRecord>;
    // The recursion tries the alternatives of StdfRecord one after another until the record or its
    // View is the type V. It is settled at compile time, and a type that belongs to no record does
    // not compile.
    if constexpr (std::is_same_v<V, R>) {
        return v;
    } else if constexpr (!std::is_same_v<V, typename R::View>) {
        return RecordOfView<V, I + 1>(v);
    } else if constexpr (std::is_same_v<R, Ptr>) {  // a group has no value() of its View
        // The fields are copied one by one, and the texts become strings that the record owns. A
        // PTR field added later has to be added here too, or the comparison of views with records
        // fails.
        Ptr p;
        p.test_num = v.test_num;
        p.head_num = v.head_num;
        p.site_num = v.site_num;
        p.test_flg = v.test_flg;
        p.parm_flg = v.parm_flg;
        p.result = v.result;
        p.test_txt = std::string(v.test_txt);
        p.alarm_id = std::string(v.alarm_id);
        // An absent tail stays absent, as in the reader that returns whole records.
        if (v.tail)
            p.tail = v.tail->template value<PtrTail>();
        return p;
    } else {
        return v.template value<R>();
    }
}

struct ViewsToRecords {
    static constexpr bool kReadsViews = true;
    // A reference, so the records end up in the caller's vector even if the reader copies this
    // object.
    std::vector<StdfRecord>& out;
    template <class V>
    void operator()(const V& view, std::size_t)
    {
        out.push_back(RecordOfView(view));
    }
};

// A reader of views sees what a reader of records sees, errors included,
// in whole, cut and damaged files.
TEST(StdfReaderTest, ViewsShowTheRecordsAndErrorsOfEveryInput)
{
    const Bytes good = EncodeRecords(SampleLot());
    // Three fixed inputs: a complete lot, no data at all, and a FAR without an MRR. All cuts of
    // the lot and 1000 damaged copies are added below.
    std::vector<Bytes> inputs = {good, {}, kFarBytes};
    for (std::size_t cut = 1; cut < good.size(); ++cut)
        inputs.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    std::mt19937 rng(20261224);
    for (int i = 0; i < 1000; ++i) {
        Bytes input = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
        inputs.push_back(std::move(input));
    }
    for (const Bytes& input : inputs) {
        // The reader of whole records, tested above, is the reference for the reader of views.
        const ReadResult want = ReadStdf(input);
        std::vector<StdfRecord> seen;
        const ReadResult got = ReadStdfRecords(input.data(), input.size(), ViewsToRecords{seen});
        // Exactly one of the two has an error when this fails, and the condition picks that one,
        // so an empty error is not dereferenced.
        ASSERT_EQ(got.ok(), want.ok()) << (want.ok() ? got.error->message : want.error->message);
        if (!want.ok()) {
            EXPECT_EQ(got.error->kind, want.error->kind);
            EXPECT_EQ(got.error->offset, want.error->offset);
            EXPECT_EQ(got.error->message, want.error->message);
        }
        EXPECT_EQ(got.skipped, want.skipped);
        // Checked for failing inputs too: the views delivered before the error have to be the same
        // records that ReadStdf keeps.
        ASSERT_EQ(seen.size(), want.records.size());
        EXPECT_EQ(EncodeRecords(seen), EncodeRecords(want.records));  // bytes: a damaged result may be NaN
    }
}

// ---------------------------------------------------------------------------
// Files

class StdfFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the name of the test, so tests of this fixture that run at the same
        // time do not work on the same files.
        scratch_ = std::make_unique<ScratchDir>(std::string("vt_stdf_") + info->name());
        dir_ = scratch_->path();
        target_ = dir_ / "lot.stdf";
        // The name the file writer is expected to use while it writes: the target's name with
        // ".tmp" added, in the same folder.
        temp_ = dir_ / "lot.stdf.tmp";
    }
    void TearDown() override { scratch_.reset(); }
    // Everything in the folder, by name.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // directory_iterator gives no particular order, so the names are sorted to make the lists
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A pointer because the folder's name is known only in SetUp. Resetting it in TearDown ends
    // the life of the ScratchDir.
    std::unique_ptr<ScratchDir> scratch_;
    fs::path dir_, target_, temp_;
};

TEST_F(StdfFileTest, CommitReplacesTheFileWholeAndLeavesNoTemp)
{
    // A file is already there, so the test covers replacing one and not just creating one. Being
    // shorter than the lot, it also cannot leave old bytes behind unnoticed.
    WriteText(target_, "old run");
    const std::vector<StdfRecord> lot = SampleLot();
    const FileStatus s = WriteStdfFile(target_, lot);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(ReadBytes(target_), EncodeRecords(lot));
    EXPECT_EQ(Listing(), std::vector<std::string>{"lot.stdf"});

    const ReadResult r = ReadStdfFile(target_);
    ASSERT_TRUE(r.ok()) << r.error->message;
    ExpectSameRecords(r.records, lot);
}

// While the run writes, only the .tmp grows; the old file stays until commit.
TEST_F(StdfFileTest, TargetKeepsOldContentUntilCommit)
{
    WriteText(target_, "old run");
    StdfFileWriter out;
    ASSERT_TRUE(out.open(target_).ok());
    // The mode is set on the inner writer after open and before the first record.
    out.writer().setPtrTails(PtrTails::kFirstPerTestOnly);
    for (const StdfRecord& r : SampleLot()) out.write(r);
    // Read while the writer is still open: a reader of the target must see the old run whole, with
    // none of the new records.
    EXPECT_EQ(ReadBytes(target_), Bytes({'o', 'l', 'd', ' ', 'r', 'u', 'n'}));
    EXPECT_TRUE(fs::exists(temp_));

    ASSERT_TRUE(out.commit().ok());
    EXPECT_TRUE(ReadStdfFile(target_).ok());
    EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(StdfFileTest, WriterDroppedBeforeCommitLeavesOldFileAndNoTemp)
{
    WriteText(target_, "old run");
    {
        StdfFileWriter out;
        ASSERT_TRUE(out.open(target_).ok());
        out.write(Far{});
        out.write(Pir{});
    }
    EXPECT_EQ(ReadBytes(target_), Bytes({'o', 'l', 'd', ' ', 'r', 'u', 'n'}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"lot.stdf"});
}

TEST_F(StdfFileTest, MissingFolderFailsNamingThePath)
{
    const fs::path target = dir_ / "no such folder" / "lot.stdf";
    const FileStatus s = WriteStdfFile(target, SampleLot());
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(Contains(s.error, PathText(target)));
    // The failure must not leave anything behind, not even the missing folder.
    EXPECT_TRUE(Listing().empty());
}

// The rename is the last step that can fail: a folder where the file goes.
TEST_F(StdfFileTest, FailedRenameRemovesTempAndNamesThePath)
{
    fs::create_directory(target_);
    // With a file inside, the folder cannot be replaced as an empty one might be, so the rename
    // has to fail.
    WriteText(target_ / "keep", "x");
    const FileStatus s = WriteStdfFile(target_, SampleLot());
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(Contains(s.error, PathText(target_)));
    // Shows that writing went through and the failure came from the last step, so the temp file
    // did exist and had to be removed.
    EXPECT_TRUE(Contains(s.error, "renaming"));
    EXPECT_EQ(Listing(), std::vector<std::string>{"lot.stdf"});
    EXPECT_TRUE(fs::is_directory(target_));
}

#if defined(__linux__)
// A full disk, played by a file size limit: the write fails, nothing is left
// that looks like a file.
TEST_F(StdfFileTest, FailedWriteRemovesTempAndKeepsOldFile)
{
    WriteText(target_, "old run");
    std::vector<StdfRecord> many = {Far{}};
    // Each PTR takes 4 + 44 = 48 bytes, so 3000 of them make 144000 bytes, well above the limit of
    // 16384 set below.
    for (std::uint32_t i = 0; i < 3000; ++i) many.push_back(MakePtr(i, 1.0, "Vref1", Limits(1.0, 2.0, "V")));
    many.push_back(Mrr{});

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 16 * 1024;
    // By default SIGXFSZ ends the process. When it is ignored, the write returns an error instead,
    // as it would on a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const FileStatus s = WriteStdfFile(target_, many);
    // The limit applies to the whole process, so limit and handler are put back before any check
    // that could leave the test or write output.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(Contains(s.error, PathText(target_)));
    EXPECT_EQ(ReadBytes(target_), Bytes({'o', 'l', 'd', ' ', 'r', 'u', 'n'}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"lot.stdf"});
}
#endif

TEST_F(StdfFileTest, ReadErrorsNameTheFile)
{
    // A file that cannot be read at all is an I/O error. Its message starts with the path, and no
    // offset is asked for.
    const ReadResult missing = ReadStdfFile(dir_ / "absent.stdf");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error->kind, Kind::kIo);
    EXPECT_TRUE(StartsWith(missing.error->message, PathText(dir_ / "absent.stdf") + ": "));

    Bytes cut = EncodeRecords(SampleLot());
    // Three bytes less cut into the MRR, the last record, so the file is damaged only at its very
    // end.
    cut.resize(cut.size() - 3);
    // Raw bytes are written without being checked as STDF, which is what lets the test put a
    // damaged file in place.
    ASSERT_TRUE(WriteStdfFile(target_, cut).ok());
    const ReadResult damaged = ReadStdfFile(target_);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error->kind, Kind::kTruncated);
    // The path goes in front of the message the in-memory reader gives, so the offset still
    // follows it.
    EXPECT_TRUE(StartsWith(damaged.error->message, PathText(target_) + ": offset "));
}

}  // namespace
}  // namespace vt::stdf
