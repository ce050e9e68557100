// The STDF V4 records the virtual tester writes and reads, as plain structs.
//
// Every field carries its STDF name in lower case and sits in STDF order.
// Field types:
//   U1 uint8_t   U2 uint16_t   U4 uint32_t   I1 int8_t   I2 int16_t
//   B1 uint8_t   C1 char       C*n std::string            B*n std::vector<uint8_t>
//   R4 double    kxU1 std::vector<uint8_t> (its count is the size, never stored)
// R4 is held as double because the host computes in double; on the wire it is
// a 4-byte float (the writer rounds to nearest, the reader widens exactly).
// C*n and B*n hold at most 255 bytes on the wire; the writer cuts longer
// ones (bytes, not characters: a UTF-8 sequence may be split).
//
// Default member values are the STDF "missing" values (space for C1, 65535
// for SOFT_BIN, -32768 for coordinates, ...), so a record read with its
// trailing fields left out compares equal to one built with only the leading
// fields set.  HEAD_NUM and SITE_NUM default to 1, the single-head value.
//
// Not here: ATR, PMR, PGR, PLR, RDR, MPR, FTR, BPS, EPS, GDR, DTR.  The reader
// skips and counts them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vt::stdf {

// HEAD_NUM of the all-sites summary in PCR, HBR, SBR and TSR.
inline constexpr uint8_t kAllSitesHead = 255;

// PTR TEST_FLG bits.
inline constexpr uint8_t kTestFlgAlarm = 0x01;
inline constexpr uint8_t kTestFlgResultInvalid = 0x02;
inline constexpr uint8_t kTestFlgUnreliable = 0x04;
inline constexpr uint8_t kTestFlgTimeout = 0x08;
inline constexpr uint8_t kTestFlgNotExecuted = 0x10;
inline constexpr uint8_t kTestFlgAborted = 0x20;
inline constexpr uint8_t kTestFlgNoPassFail = 0x40;
inline constexpr uint8_t kTestFlgFail = 0x80;

// PTR PARM_FLG bits (the ones a limit check sets).
inline constexpr uint8_t kParmFlgAboveHigh = 0x08;
inline constexpr uint8_t kParmFlgBelowLow = 0x10;
inline constexpr uint8_t kParmFlgLowPassesIfEqual = 0x40;
inline constexpr uint8_t kParmFlgHighPassesIfEqual = 0x80;

// PTR OPT_FLAG bits.  Bit 1 is reserved and always written as 1.
inline constexpr uint8_t kPtrOptResScalInvalid = 0x01;
inline constexpr uint8_t kPtrOptReserved = 0x02;
inline constexpr uint8_t kPtrOptNoLowSpec = 0x04;
inline constexpr uint8_t kPtrOptNoHighSpec = 0x08;
inline constexpr uint8_t kPtrOptLowLimitFromFirst = 0x10;   // use the first PTR's LO_LIMIT
inline constexpr uint8_t kPtrOptHighLimitFromFirst = 0x20;  // use the first PTR's HI_LIMIT
inline constexpr uint8_t kPtrOptNoLowLimit = 0x40;
inline constexpr uint8_t kPtrOptNoHighLimit = 0x80;

// PRR PART_FLG bits.
inline constexpr uint8_t kPartFlgRetestSameId = 0x01;
inline constexpr uint8_t kPartFlgRetestSameXy = 0x02;
inline constexpr uint8_t kPartFlgAbnormalEnd = 0x04;
inline constexpr uint8_t kPartFlgFailed = 0x08;
inline constexpr uint8_t kPartFlgNoPassFail = 0x10;

// TSR OPT_FLAG bits.  Bits 3, 6 and 7 are reserved and always 1.
inline constexpr uint8_t kTsrOptNoMin = 0x01;
inline constexpr uint8_t kTsrOptNoMax = 0x02;
inline constexpr uint8_t kTsrOptNoTime = 0x04;
inline constexpr uint8_t kTsrOptReserved = 0xC8;
inline constexpr uint8_t kTsrOptNoSums = 0x10;
inline constexpr uint8_t kTsrOptNoSquares = 0x20;

// U4 counts: "not known".
inline constexpr uint32_t kUnknownCount = 0xFFFFFFFFu;

// File attributes: always first.  We write CPU_TYP 2 (little-endian, IEEE).
struct Far {
    static constexpr uint8_t kRecTyp = 0, kRecSub = 10;
    static constexpr const char* kName = "FAR";
    uint8_t cpu_typ = 2;
    uint8_t stdf_ver = 4;
    bool operator==(const Far&) const = default;
};

// Master information: one per file, right after FAR.  Times are seconds
// since 1970-01-01 UTC.
struct Mir {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 10;
    static constexpr const char* kName = "MIR";
    uint32_t setup_t = 0;
    uint32_t start_t = 0;
    uint8_t stat_num = 1;
    char mode_cod = ' ';
    char rtst_cod = ' ';
    char prot_cod = ' ';
    uint16_t burn_tim = 65535;
    char cmod_cod = ' ';
    std::string lot_id;
    std::string part_typ;
    std::string node_nam;
    std::string tstr_typ;
    std::string job_nam;
    std::string job_rev;
    std::string sblot_id;
    std::string oper_nam;
    std::string exec_typ;
    std::string exec_ver;
    std::string test_cod;
    std::string tst_temp;
    std::string user_txt;
    std::string aux_file;
    std::string pkg_typ;
    std::string famly_id;
    std::string date_cod;
    std::string facil_id;
    std::string floor_id;
    std::string proc_id;
    std::string oper_frq;
    std::string spec_nam;
    std::string spec_ver;
    std::string flow_id;
    std::string setup_id;
    std::string dsgn_rev;
    std::string eng_id;
    std::string rom_cod;
    std::string serl_num;
    std::string supr_nam;
    bool operator==(const Mir&) const = default;
};

// Site description: one per site group.  SITE_CNT is site_num.size()
// (at most 255 are written).
struct Sdr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 80;
    static constexpr const char* kName = "SDR";
    uint8_t head_num = 1;
    uint8_t site_grp = 1;
    std::vector<uint8_t> site_num;
    std::string hand_typ;
    std::string hand_id;
    std::string card_typ;
    std::string card_id;
    std::string load_typ;
    std::string load_id;
    std::string dib_typ;
    std::string dib_id;
    std::string cabl_typ;
    std::string cabl_id;
    std::string cont_typ;
    std::string cont_id;
    std::string lasr_typ;
    std::string lasr_id;
    std::string extr_typ;
    std::string extr_id;
    bool operator==(const Sdr&) const = default;
};

// Wafer configuration.  WF_UNITS: 0 unknown, 1 inch, 2 cm, 3 mm, 4 mil.
// WF_FLAT, POS_X, POS_Y: 'U' 'D' 'L' 'R' or space.
struct Wcr {
    static constexpr uint8_t kRecTyp = 2, kRecSub = 30;
    static constexpr const char* kName = "WCR";
    double wafr_siz = 0;
    double die_ht = 0;
    double die_wid = 0;
    uint8_t wf_units = 0;
    char wf_flat = ' ';
    int16_t center_x = -32768;
    int16_t center_y = -32768;
    char pos_x = ' ';
    char pos_y = ' ';
    bool operator==(const Wcr&) const = default;
};

// Wafer information: opens a wafer.
struct Wir {
    static constexpr uint8_t kRecTyp = 2, kRecSub = 10;
    static constexpr const char* kName = "WIR";
    uint8_t head_num = 1;
    uint8_t site_grp = 255;
    uint32_t start_t = 0;
    std::string wafer_id;
    bool operator==(const Wir&) const = default;
};

// Part information: opens a die on a site.
struct Pir {
    static constexpr uint8_t kRecTyp = 5, kRecSub = 10;
    static constexpr const char* kName = "PIR";
    uint8_t head_num = 1;
    uint8_t site_num = 1;
    bool operator==(const Pir&) const = default;
};

// The part of a PTR from OPT_FLAG on.  The first PTR of a test number carries
// it and so sets units, limits and scales for the test; later ones may leave
// it out and readers take these from the first.  The default OPT_FLAG says
// "result scale, both test limits valid; no spec limits".
struct PtrTail {
    uint8_t opt_flag = kPtrOptReserved | kPtrOptNoLowSpec | kPtrOptNoHighSpec;
    int8_t res_scal = 0;
    int8_t llm_scal = 0;
    int8_t hlm_scal = 0;
    double lo_limit = 0;
    double hi_limit = 0;
    std::string units;
    std::string c_resfmt;
    std::string c_llmfmt;
    std::string c_hlmfmt;
    double lo_spec = 0;
    double hi_spec = 0;
    bool operator==(const PtrTail&) const = default;
};

// Parametric test result: one per datalog row.  Without a tail the writer
// ends the record after RESULT, TEST_TXT or ALARM_ID, whichever is the last
// one that is not empty.
struct Ptr {
    static constexpr uint8_t kRecTyp = 15, kRecSub = 10;
    static constexpr const char* kName = "PTR";
    uint32_t test_num = 0;
    uint8_t head_num = 1;
    uint8_t site_num = 1;
    uint8_t test_flg = 0;
    uint8_t parm_flg = 0;
    double result = 0;
    std::string test_txt;
    std::string alarm_id;
    std::optional<PtrTail> tail;
    bool operator==(const Ptr&) const = default;
};

// Part results: closes a die.  TEST_T in milliseconds.
struct Prr {
    static constexpr uint8_t kRecTyp = 5, kRecSub = 20;
    static constexpr const char* kName = "PRR";
    uint8_t head_num = 1;
    uint8_t site_num = 1;
    uint8_t part_flg = 0;
    uint16_t num_test = 0;
    uint16_t hard_bin = 0;
    uint16_t soft_bin = 65535;
    int16_t x_coord = -32768;
    int16_t y_coord = -32768;
    uint32_t test_t = 0;
    std::string part_id;
    std::string part_txt;
    std::vector<uint8_t> part_fix;
    bool operator==(const Prr&) const = default;
};

// Wafer results: closes a wafer.
struct Wrr {
    static constexpr uint8_t kRecTyp = 2, kRecSub = 20;
    static constexpr const char* kName = "WRR";
    uint8_t head_num = 1;
    uint8_t site_grp = 255;
    uint32_t finish_t = 0;
    uint32_t part_cnt = 0;
    uint32_t rtst_cnt = kUnknownCount;
    uint32_t abrt_cnt = kUnknownCount;
    uint32_t good_cnt = kUnknownCount;
    uint32_t func_cnt = kUnknownCount;
    std::string wafer_id;
    std::string fabwf_id;
    std::string frame_id;
    std::string mask_id;
    std::string usr_desc;
    std::string exc_desc;
    bool operator==(const Wrr&) const = default;
};

// Test synopsis: one per test (and site, or kAllSitesHead).  TEST_TYP 'P'
// parametric, 'F' functional, 'M' multiple-result, space unknown.  TEST_TIM
// in seconds.  The default OPT_FLAG marks all five statistics invalid.
struct Tsr {
    static constexpr uint8_t kRecTyp = 10, kRecSub = 30;
    static constexpr const char* kName = "TSR";
    uint8_t head_num = 1;
    uint8_t site_num = 1;
    char test_typ = ' ';
    uint32_t test_num = 0;
    uint32_t exec_cnt = kUnknownCount;
    uint32_t fail_cnt = kUnknownCount;
    uint32_t alrm_cnt = kUnknownCount;
    std::string test_nam;
    std::string seq_name;
    std::string test_lbl;
    uint8_t opt_flag = 0xFF;
    double test_tim = 0;
    double test_min = 0;
    double test_max = 0;
    double tst_sums = 0;
    double tst_sqrs = 0;
    bool operator==(const Tsr&) const = default;
};

// Hardware bin count.  HBIN_PF 'P', 'F' or space.
struct Hbr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 40;
    static constexpr const char* kName = "HBR";
    uint8_t head_num = 1;
    uint8_t site_num = 1;
    uint16_t hbin_num = 0;
    uint32_t hbin_cnt = 0;
    char hbin_pf = ' ';
    std::string hbin_nam;
    bool operator==(const Hbr&) const = default;
};

// Software bin count.  SBIN_PF 'P', 'F' or space.
struct Sbr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 50;
    static constexpr const char* kName = "SBR";
    uint8_t head_num = 1;
    uint8_t site_num = 1;
    uint16_t sbin_num = 0;
    uint32_t sbin_cnt = 0;
    char sbin_pf = ' ';
    std::string sbin_nam;
    bool operator==(const Sbr&) const = default;
};

// Part counts.
struct Pcr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 30;
    static constexpr const char* kName = "PCR";
    uint8_t head_num = 1;
    uint8_t site_num = 1;
    uint32_t part_cnt = 0;
    uint32_t rtst_cnt = kUnknownCount;
    uint32_t abrt_cnt = kUnknownCount;
    uint32_t good_cnt = kUnknownCount;
    uint32_t func_cnt = kUnknownCount;
    bool operator==(const Pcr&) const = default;
};

// Master results: the last record; a file without one is incomplete.
struct Mrr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 20;
    static constexpr const char* kName = "MRR";
    uint32_t finish_t = 0;
    char disp_cod = ' ';
    std::string usr_desc;
    std::string exc_desc;
    bool operator==(const Mrr&) const = default;
};

using StdfRecord = std::variant<Far, Mir, Sdr, Wcr, Wir, Pir, Ptr, Prr, Wrr, Tsr, Hbr, Sbr, Pcr, Mrr>;

// "FAR", "PTR", ...
inline const char* RecordName(const StdfRecord& record)
{
    return std::visit([](const auto& r) { return r.kName; }, record);
}

}  // namespace vt::stdf
