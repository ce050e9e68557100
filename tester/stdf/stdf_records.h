// The STDF V4 records the virtual tester writes and reads.
//
// Each record is one list of its fields in STDF order, VT_STDF_<NAME>_FIELDS:
// X(type, name, default) per field, the name the STDF name in lower case.
// The list declares the struct's members and gives the struct a walk(record,
// visitor) that calls visitor.field(type, member, name) for each field in
// order; the writer and the reader are two such visitors, so a field is
// added, moved or retyped in one line.  Each record also has a View: the
// same fields with strings and byte arrays as views and an Optional group
// as a pointer to the group's View, for encoding from data kept elsewhere
// (a wafer's rows) without copying it.
//
// Field types (wire:: below):
//   U1 U2 U4 I1 I2 C1   the fixed-size integers and C1 (B1 is read as U1)
//   R4                  held as double because the host computes in double;
//                       on the wire a 4-byte float (the writer rounds to
//                       nearest, the reader widens exactly)
//   Cn, Bn              C*n std::string, B*n std::vector<uint8_t>; at most
//                       255 bytes on the wire, the writer cuts longer ones
//                       (bytes, not characters: a UTF-8 sequence may be split)
//   U1Array             kxU1 behind its U1 count: the count is the size, never
//                       stored, and at most 255 are written
//   CnTrailing          a C*n the writer leaves out when it and every field
//                       after it in the record are empty or absent
//   Optional<T>         a group of fields the record may end before: absent
//                       when the record ends there
//
// Default member values are the STDF "missing" values (space for C1, 65535
// for SOFT_BIN, -32768 for coordinates, ...), so a record read with its
// trailing fields left out compares equal to one built with only the leading
// fields set.  HEAD_NUM and SITE_NUM default to 1, the single-head value.
//
// Not here: ATR, PMR, PGR, PLR, RDR, MPR, FTR, BPS, EPS, GDR, DTR.  The reader
// skips and counts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vt::stdf {

// The field types of the lists below: each names the member type it is held in.
namespace wire {
// `Value` holds the field in a record; `View` in a record's View, which
// points at strings and bytes kept elsewhere (what the writer's fast path
// encodes without copying them).
// view() and value() turn one into the other.
template <class T>
struct Scalar {
    using Value = T;
    using View = T;
    static View view(Value v) { return v; }
    static Value value(View v) { return v; }
};
struct U1 : Scalar<uint8_t> {};
struct U2 : Scalar<uint16_t> {};
struct U4 : Scalar<uint32_t> {};
struct I1 : Scalar<int8_t> {};
struct I2 : Scalar<int16_t> {};
struct C1 : Scalar<char> {};
struct R4 : Scalar<double> {};
struct Cn {
    using Value = std::string;
    using View = std::string_view;
    static View view(const Value& v) { return v; }
    static Value value(View v) { return Value(v); }
};
struct CnTrailing : Cn {};
struct Bn {
    using Value = std::vector<uint8_t>;
    using View = std::span<const uint8_t>;
    static View view(const Value& v) { return v; }
    static Value value(View v) { return Value(v.begin(), v.end()); }
};
struct U1Array : Bn {};
// In a View, the group's View or nullptr for absent, which has nothing to
// point at in a record: a record with a group has no View::of or value().
template <class Group>
struct Optional {
    using Value = std::optional<Group>;
    using View = const typename Group::View*;
    template <class T>
    static View view(const T&) = delete;
    template <class T>
    static Value value(const T&) = delete;
};
}  // namespace wire

#define VT_STDF_MEMBER(type, name, init) wire::type::Value name = init;
#define VT_STDF_VIEW_MEMBER(type, name, init) wire::type::View name = init;
#define VT_STDF_VISIT(type, name, init) visitor.field(wire::type{}, record.name, #name);
// `Self` is the struct or const struct: one walk serves the writer and the reader.
#define VT_STDF_WALK(FIELDS)                                  \
    template <class Self, class Visitor>                      \
    static void walk(Self& record, Visitor& visitor)          \
    {                                                         \
        FIELDS(VT_STDF_VISIT)                                 \
    }
#define VT_STDF_TO_VIEW(type, name, init) v.name = wire::type::view(r.name);
#define VT_STDF_TO_VALUE(type, name, init) r.name = wire::type::value(v.name);
// The record's fields again with View members: the same list, walked alike.
// View::of(record) views a record; view.value<Record>() copies it out.
#define VT_STDF_VIEW(FIELDS)                              \
    struct View {                                         \
        FIELDS(VT_STDF_VIEW_MEMBER)                       \
        VT_STDF_WALK(FIELDS)                              \
        template <class Record>                           \
        static View of(const Record& r)                   \
        {                                                 \
            View v;                                       \
            FIELDS(VT_STDF_TO_VIEW)                       \
            return v;                                     \
        }                                                 \
        template <class Record, class Self = View>        \
        Record value() const                              \
        {                                                 \
            const Self& v = *this;                        \
            Record r;                                     \
            FIELDS(VT_STDF_TO_VALUE)                      \
            return r;                                     \
        }                                                 \
    };

// A record's header (REC_LEN, REC_TYP, REC_SUB), and the most a record
// can be with it.
inline constexpr std::size_t kRecordHeaderBytes = 4;
inline constexpr std::size_t kMaxRecordBytes = kRecordHeaderBytes + 0xFFFF;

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
#define VT_STDF_FAR_FIELDS(X) \
    X(U1, cpu_typ, 2)         \
    X(U1, stdf_ver, 4)
struct Far {
    static constexpr uint8_t kRecTyp = 0, kRecSub = 10;
    static constexpr const char* kName = "FAR";
    VT_STDF_FAR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_FAR_FIELDS)
    VT_STDF_VIEW(VT_STDF_FAR_FIELDS)
    bool operator==(const Far&) const = default;
};

// Master information: one per file, right after FAR.  Times are seconds
// since 1970-01-01 UTC.
#define VT_STDF_MIR_FIELDS(X) \
    X(U4, setup_t, 0)         \
    X(U4, start_t, 0)         \
    X(U1, stat_num, 1)        \
    X(C1, mode_cod, ' ')      \
    X(C1, rtst_cod, ' ')      \
    X(C1, prot_cod, ' ')      \
    X(U2, burn_tim, 65535)    \
    X(C1, cmod_cod, ' ')      \
    X(Cn, lot_id, {})         \
    X(Cn, part_typ, {})       \
    X(Cn, node_nam, {})       \
    X(Cn, tstr_typ, {})       \
    X(Cn, job_nam, {})        \
    X(Cn, job_rev, {})        \
    X(Cn, sblot_id, {})       \
    X(Cn, oper_nam, {})       \
    X(Cn, exec_typ, {})       \
    X(Cn, exec_ver, {})       \
    X(Cn, test_cod, {})       \
    X(Cn, tst_temp, {})       \
    X(Cn, user_txt, {})       \
    X(Cn, aux_file, {})       \
    X(Cn, pkg_typ, {})        \
    X(Cn, famly_id, {})       \
    X(Cn, date_cod, {})       \
    X(Cn, facil_id, {})       \
    X(Cn, floor_id, {})       \
    X(Cn, proc_id, {})        \
    X(Cn, oper_frq, {})       \
    X(Cn, spec_nam, {})       \
    X(Cn, spec_ver, {})       \
    X(Cn, flow_id, {})        \
    X(Cn, setup_id, {})       \
    X(Cn, dsgn_rev, {})       \
    X(Cn, eng_id, {})         \
    X(Cn, rom_cod, {})        \
    X(Cn, serl_num, {})       \
    X(Cn, supr_nam, {})
struct Mir {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 10;
    static constexpr const char* kName = "MIR";
    VT_STDF_MIR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_MIR_FIELDS)
    VT_STDF_VIEW(VT_STDF_MIR_FIELDS)
    bool operator==(const Mir&) const = default;
};

// Site description: one per site group.  SITE_CNT is site_num.size()
// (at most 255 are written).
#define VT_STDF_SDR_FIELDS(X) \
    X(U1, head_num, 1)        \
    X(U1, site_grp, 1)        \
    X(U1Array, site_num, {})  \
    X(Cn, hand_typ, {})       \
    X(Cn, hand_id, {})        \
    X(Cn, card_typ, {})       \
    X(Cn, card_id, {})        \
    X(Cn, load_typ, {})       \
    X(Cn, load_id, {})        \
    X(Cn, dib_typ, {})        \
    X(Cn, dib_id, {})         \
    X(Cn, cabl_typ, {})       \
    X(Cn, cabl_id, {})        \
    X(Cn, cont_typ, {})       \
    X(Cn, cont_id, {})        \
    X(Cn, lasr_typ, {})       \
    X(Cn, lasr_id, {})        \
    X(Cn, extr_typ, {})       \
    X(Cn, extr_id, {})
struct Sdr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 80;
    static constexpr const char* kName = "SDR";
    VT_STDF_SDR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_SDR_FIELDS)
    VT_STDF_VIEW(VT_STDF_SDR_FIELDS)
    bool operator==(const Sdr&) const = default;
};

// Wafer configuration.  WF_UNITS: 0 unknown, 1 inch, 2 cm, 3 mm, 4 mil.
// WF_FLAT, POS_X, POS_Y: 'U' 'D' 'L' 'R' or space.
#define VT_STDF_WCR_FIELDS(X) \
    X(R4, wafr_siz, 0)        \
    X(R4, die_ht, 0)          \
    X(R4, die_wid, 0)         \
    X(U1, wf_units, 0)        \
    X(C1, wf_flat, ' ')       \
    X(I2, center_x, -32768)   \
    X(I2, center_y, -32768)   \
    X(C1, pos_x, ' ')         \
    X(C1, pos_y, ' ')
struct Wcr {
    static constexpr uint8_t kRecTyp = 2, kRecSub = 30;
    static constexpr const char* kName = "WCR";
    VT_STDF_WCR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_WCR_FIELDS)
    VT_STDF_VIEW(VT_STDF_WCR_FIELDS)
    bool operator==(const Wcr&) const = default;
};

// Wafer information: opens a wafer.
#define VT_STDF_WIR_FIELDS(X) \
    X(U1, head_num, 1)        \
    X(U1, site_grp, 255)      \
    X(U4, start_t, 0)         \
    X(Cn, wafer_id, {})
struct Wir {
    static constexpr uint8_t kRecTyp = 2, kRecSub = 10;
    static constexpr const char* kName = "WIR";
    VT_STDF_WIR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_WIR_FIELDS)
    VT_STDF_VIEW(VT_STDF_WIR_FIELDS)
    bool operator==(const Wir&) const = default;
};

// Part information: opens a die on a site.
#define VT_STDF_PIR_FIELDS(X) \
    X(U1, head_num, 1)        \
    X(U1, site_num, 1)
struct Pir {
    static constexpr uint8_t kRecTyp = 5, kRecSub = 10;
    static constexpr const char* kName = "PIR";
    VT_STDF_PIR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_PIR_FIELDS)
    VT_STDF_VIEW(VT_STDF_PIR_FIELDS)
    bool operator==(const Pir&) const = default;
};

// The part of a PTR from OPT_FLAG on.  The first PTR of a test number carries
// it and so sets units, limits and scales for the test; later ones may leave
// it out and readers take these from the first.  The default OPT_FLAG says
// "result scale, both test limits valid; no spec limits".
#define VT_STDF_PTRTAIL_FIELDS(X)                                           \
    X(U1, opt_flag, kPtrOptReserved | kPtrOptNoLowSpec | kPtrOptNoHighSpec) \
    X(I1, res_scal, 0)                                                      \
    X(I1, llm_scal, 0)                                                      \
    X(I1, hlm_scal, 0)                                                      \
    X(R4, lo_limit, 0)                                                      \
    X(R4, hi_limit, 0)                                                      \
    X(Cn, units, {})                                                        \
    X(Cn, c_resfmt, {})                                                     \
    X(Cn, c_llmfmt, {})                                                     \
    X(Cn, c_hlmfmt, {})                                                     \
    X(R4, lo_spec, 0)                                                       \
    X(R4, hi_spec, 0)
struct PtrTail {
    VT_STDF_PTRTAIL_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_PTRTAIL_FIELDS)
    VT_STDF_VIEW(VT_STDF_PTRTAIL_FIELDS)
    bool operator==(const PtrTail&) const = default;
};

// Parametric test result: one per datalog row.  Without a tail the writer
// ends the record after RESULT, TEST_TXT or ALARM_ID, whichever is the last
// one that is not empty.
#define VT_STDF_PTR_FIELDS(X)      \
    X(U4, test_num, 0)             \
    X(U1, head_num, 1)             \
    X(U1, site_num, 1)             \
    X(U1, test_flg, 0)             \
    X(U1, parm_flg, 0)             \
    X(R4, result, 0)               \
    X(CnTrailing, test_txt, {})    \
    X(CnTrailing, alarm_id, {})    \
    X(Optional<PtrTail>, tail, {})
struct Ptr {
    static constexpr uint8_t kRecTyp = 15, kRecSub = 10;
    static constexpr const char* kName = "PTR";
    VT_STDF_PTR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_PTR_FIELDS)
    VT_STDF_VIEW(VT_STDF_PTR_FIELDS)
    bool operator==(const Ptr&) const = default;
};

// Part results: closes a die.  TEST_T in milliseconds.
#define VT_STDF_PRR_FIELDS(X) \
    X(U1, head_num, 1)        \
    X(U1, site_num, 1)        \
    X(U1, part_flg, 0)        \
    X(U2, num_test, 0)        \
    X(U2, hard_bin, 0)        \
    X(U2, soft_bin, 65535)    \
    X(I2, x_coord, -32768)    \
    X(I2, y_coord, -32768)    \
    X(U4, test_t, 0)          \
    X(Cn, part_id, {})        \
    X(Cn, part_txt, {})       \
    X(Bn, part_fix, {})
struct Prr {
    static constexpr uint8_t kRecTyp = 5, kRecSub = 20;
    static constexpr const char* kName = "PRR";
    VT_STDF_PRR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_PRR_FIELDS)
    VT_STDF_VIEW(VT_STDF_PRR_FIELDS)
    bool operator==(const Prr&) const = default;
};

// Wafer results: closes a wafer.
#define VT_STDF_WRR_FIELDS(X)      \
    X(U1, head_num, 1)             \
    X(U1, site_grp, 255)           \
    X(U4, finish_t, 0)             \
    X(U4, part_cnt, 0)             \
    X(U4, rtst_cnt, kUnknownCount) \
    X(U4, abrt_cnt, kUnknownCount) \
    X(U4, good_cnt, kUnknownCount) \
    X(U4, func_cnt, kUnknownCount) \
    X(Cn, wafer_id, {})            \
    X(Cn, fabwf_id, {})            \
    X(Cn, frame_id, {})            \
    X(Cn, mask_id, {})             \
    X(Cn, usr_desc, {})            \
    X(Cn, exc_desc, {})
struct Wrr {
    static constexpr uint8_t kRecTyp = 2, kRecSub = 20;
    static constexpr const char* kName = "WRR";
    VT_STDF_WRR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_WRR_FIELDS)
    VT_STDF_VIEW(VT_STDF_WRR_FIELDS)
    bool operator==(const Wrr&) const = default;
};

// Test synopsis: one per test (and site, or kAllSitesHead).  TEST_TYP 'P'
// parametric, 'F' functional, 'M' multiple-result, space unknown.  TEST_TIM
// in seconds.  The default OPT_FLAG marks all five statistics invalid.
#define VT_STDF_TSR_FIELDS(X)      \
    X(U1, head_num, 1)             \
    X(U1, site_num, 1)             \
    X(C1, test_typ, ' ')           \
    X(U4, test_num, 0)             \
    X(U4, exec_cnt, kUnknownCount) \
    X(U4, fail_cnt, kUnknownCount) \
    X(U4, alrm_cnt, kUnknownCount) \
    X(Cn, test_nam, {})            \
    X(Cn, seq_name, {})            \
    X(Cn, test_lbl, {})            \
    X(U1, opt_flag, 0xFF)          \
    X(R4, test_tim, 0)             \
    X(R4, test_min, 0)             \
    X(R4, test_max, 0)             \
    X(R4, tst_sums, 0)             \
    X(R4, tst_sqrs, 0)
struct Tsr {
    static constexpr uint8_t kRecTyp = 10, kRecSub = 30;
    static constexpr const char* kName = "TSR";
    VT_STDF_TSR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_TSR_FIELDS)
    VT_STDF_VIEW(VT_STDF_TSR_FIELDS)
    bool operator==(const Tsr&) const = default;
};

// Hardware bin count.  HBIN_PF 'P', 'F' or space.
#define VT_STDF_HBR_FIELDS(X) \
    X(U1, head_num, 1)        \
    X(U1, site_num, 1)        \
    X(U2, hbin_num, 0)        \
    X(U4, hbin_cnt, 0)        \
    X(C1, hbin_pf, ' ')       \
    X(Cn, hbin_nam, {})
struct Hbr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 40;
    static constexpr const char* kName = "HBR";
    VT_STDF_HBR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_HBR_FIELDS)
    VT_STDF_VIEW(VT_STDF_HBR_FIELDS)
    bool operator==(const Hbr&) const = default;
};

// Software bin count.  SBIN_PF 'P', 'F' or space.
#define VT_STDF_SBR_FIELDS(X) \
    X(U1, head_num, 1)        \
    X(U1, site_num, 1)        \
    X(U2, sbin_num, 0)        \
    X(U4, sbin_cnt, 0)        \
    X(C1, sbin_pf, ' ')       \
    X(Cn, sbin_nam, {})
struct Sbr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 50;
    static constexpr const char* kName = "SBR";
    VT_STDF_SBR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_SBR_FIELDS)
    VT_STDF_VIEW(VT_STDF_SBR_FIELDS)
    bool operator==(const Sbr&) const = default;
};

// Part counts.
#define VT_STDF_PCR_FIELDS(X)      \
    X(U1, head_num, 1)             \
    X(U1, site_num, 1)             \
    X(U4, part_cnt, 0)             \
    X(U4, rtst_cnt, kUnknownCount) \
    X(U4, abrt_cnt, kUnknownCount) \
    X(U4, good_cnt, kUnknownCount) \
    X(U4, func_cnt, kUnknownCount)
struct Pcr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 30;
    static constexpr const char* kName = "PCR";
    VT_STDF_PCR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_PCR_FIELDS)
    VT_STDF_VIEW(VT_STDF_PCR_FIELDS)
    bool operator==(const Pcr&) const = default;
};

// Master results: the last record; a file without one is incomplete.
#define VT_STDF_MRR_FIELDS(X) \
    X(U4, finish_t, 0)        \
    X(C1, disp_cod, ' ')      \
    X(Cn, usr_desc, {})       \
    X(Cn, exc_desc, {})
struct Mrr {
    static constexpr uint8_t kRecTyp = 1, kRecSub = 20;
    static constexpr const char* kName = "MRR";
    VT_STDF_MRR_FIELDS(VT_STDF_MEMBER)
    VT_STDF_WALK(VT_STDF_MRR_FIELDS)
    VT_STDF_VIEW(VT_STDF_MRR_FIELDS)
    bool operator==(const Mrr&) const = default;
};

using StdfRecord = std::variant<Far, Mir, Sdr, Wcr, Wir, Pir, Ptr, Prr, Wrr, Tsr, Hbr, Sbr, Pcr, Mrr>;

// "FAR", "PTR", ...
inline const char* RecordName(const StdfRecord& record)
{
    return std::visit([](const auto& r) { return r.kName; }, record);
}

#undef VT_STDF_MEMBER
#undef VT_STDF_VIEW_MEMBER
#undef VT_STDF_TO_VIEW
#undef VT_STDF_TO_VALUE
#undef VT_STDF_VISIT
#undef VT_STDF_WALK
#undef VT_STDF_VIEW

}  // namespace vt::stdf
