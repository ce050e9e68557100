#include "tester/stdf/stdf_reader.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tester/stdf/stdf_file.h"

namespace vt::stdf {

namespace {

// Record types by name, ours and the rest of V4, for messages.
struct TypeName {
    std::uint8_t typ, sub;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {0, 10, "FAR"},  {0, 20, "ATR"},  {1, 10, "MIR"},  {1, 20, "MRR"},  {1, 30, "PCR"},
    {1, 40, "HBR"},  {1, 50, "SBR"},  {1, 60, "PMR"},  {1, 62, "PGR"},  {1, 63, "PLR"},
    {1, 70, "RDR"},  {1, 80, "SDR"},  {2, 10, "WIR"},  {2, 20, "WRR"},  {2, 30, "WCR"},
    {5, 10, "PIR"},  {5, 20, "PRR"},  {10, 30, "TSR"}, {15, 10, "PTR"}, {15, 15, "MPR"},
    {15, 20, "FTR"}, {20, 10, "BPS"}, {20, 20, "EPS"}, {50, 10, "GDR"}, {50, 30, "DTR"},
};

std::string NameOf(std::uint8_t typ, std::uint8_t sub)
{
    for (const TypeName& t : kTypeNames)
        if (t.typ == typ && t.sub == sub) return t.name;
    return std::to_string(typ) + "/" + std::to_string(sub);
}

// "PTR (15/10)", or "50/99" for a type without a name.
std::string Label(std::uint8_t typ, std::uint8_t sub)
{
    const std::string name = NameOf(typ, sub);
    const std::string numbers = std::to_string(typ) + "/" + std::to_string(sub);
    return name == numbers ? name : name + " (" + numbers + ")";
}

// The fields of one record body, read front to back.  Once the body is used
// up, every further field keeps its default: trailing fields may be left
// out.  A field that starts but does not fit is a fault: it is described in
// problem() and nothing more is read.
class FieldsIn {
public:
    FieldsIn(const std::uint8_t* p, std::size_t n) : p_(p), left_(n) {}

    bool more() const { return left_ > 0; }
    bool bad() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }

    void u1(std::uint8_t& v, const char* name) { take(v, name); }
    void u2(std::uint16_t& v, const char* name) { take(v, name); }
    void u4(std::uint32_t& v, const char* name) { take(v, name); }
    void i1(std::int8_t& v, const char* name) { take(v, name); }
    void i2(std::int16_t& v, const char* name) { take(v, name); }
    void c1(char& v, const char* name) { take(v, name); }

    void r4(double& v, const char* name)
    {
        std::uint32_t bits = 0;
        if (take(bits, name)) v = static_cast<double>(std::bit_cast<float>(bits));
    }

    void cn(std::string& v, const char* name)
    {
        const std::uint8_t* p = counted(name);
        if (p) v.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    }

    void bn(std::vector<std::uint8_t>& v, const char* name)
    {
        const std::uint8_t* p = counted(name);
        if (p) v.assign(p + 1, p + 1 + p[0]);
    }

    // kxU1 whose count came in an earlier field: all of it must be there.
    void u1Array(std::vector<std::uint8_t>& v, std::size_t count, const char* name)
    {
        if (count == 0) return;
        if (left_ < count) return cut(name, count, "");
        v.assign(p_, p_ + count);
        skip(count);
    }

private:
    // Little-endian integer of sizeof(T) bytes; false when not read.
    template <class T>
    bool take(T& v, const char* name)
    {
        if (left_ == 0) return false;
        if (left_ < sizeof(T)) {
            cut(name, sizeof(T), "");
            return false;
        }
        std::uint32_t x = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) x |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
        v = static_cast<T>(x);  // modular for the signed types
        skip(sizeof(T));
        return true;
    }

    // A length byte and that many bytes; returns the length byte's address.
    const std::uint8_t* counted(const char* name)
    {
        if (left_ == 0) return nullptr;
        const std::size_t need = 1 + std::size_t{p_[0]};
        if (left_ < need) {
            cut(name, need, " (length byte " + std::to_string(p_[0]) + ")");
            return nullptr;
        }
        const std::uint8_t* p = p_;
        skip(need);
        return p;
    }

    void skip(std::size_t n)
    {
        p_ += n;
        left_ -= n;
    }

    void cut(const char* name, std::size_t need, const std::string& detail)
    {
        problem_ = std::string("field ") + name + " needs " + std::to_string(need) + " bytes" + detail +
                   ", the record has " + std::to_string(left_) + " left";
        left_ = 0;
    }

    const std::uint8_t* p_;
    std::size_t left_;
    std::string problem_;
};

void Get(FieldsIn& f, Far& r)
{
    f.u1(r.cpu_typ, "CPU_TYP");
    f.u1(r.stdf_ver, "STDF_VER");
}

void Get(FieldsIn& f, Mir& r)
{
    f.u4(r.setup_t, "SETUP_T");
    f.u4(r.start_t, "START_T");
    f.u1(r.stat_num, "STAT_NUM");
    f.c1(r.mode_cod, "MODE_COD");
    f.c1(r.rtst_cod, "RTST_COD");
    f.c1(r.prot_cod, "PROT_COD");
    f.u2(r.burn_tim, "BURN_TIM");
    f.c1(r.cmod_cod, "CMOD_COD");
    f.cn(r.lot_id, "LOT_ID");
    f.cn(r.part_typ, "PART_TYP");
    f.cn(r.node_nam, "NODE_NAM");
    f.cn(r.tstr_typ, "TSTR_TYP");
    f.cn(r.job_nam, "JOB_NAM");
    f.cn(r.job_rev, "JOB_REV");
    f.cn(r.sblot_id, "SBLOT_ID");
    f.cn(r.oper_nam, "OPER_NAM");
    f.cn(r.exec_typ, "EXEC_TYP");
    f.cn(r.exec_ver, "EXEC_VER");
    f.cn(r.test_cod, "TEST_COD");
    f.cn(r.tst_temp, "TST_TEMP");
    f.cn(r.user_txt, "USER_TXT");
    f.cn(r.aux_file, "AUX_FILE");
    f.cn(r.pkg_typ, "PKG_TYP");
    f.cn(r.famly_id, "FAMLY_ID");
    f.cn(r.date_cod, "DATE_COD");
    f.cn(r.facil_id, "FACIL_ID");
    f.cn(r.floor_id, "FLOOR_ID");
    f.cn(r.proc_id, "PROC_ID");
    f.cn(r.oper_frq, "OPER_FRQ");
    f.cn(r.spec_nam, "SPEC_NAM");
    f.cn(r.spec_ver, "SPEC_VER");
    f.cn(r.flow_id, "FLOW_ID");
    f.cn(r.setup_id, "SETUP_ID");
    f.cn(r.dsgn_rev, "DSGN_REV");
    f.cn(r.eng_id, "ENG_ID");
    f.cn(r.rom_cod, "ROM_COD");
    f.cn(r.serl_num, "SERL_NUM");
    f.cn(r.supr_nam, "SUPR_NAM");
}

void Get(FieldsIn& f, Sdr& r)
{
    std::uint8_t siteCnt = 0;
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_grp, "SITE_GRP");
    f.u1(siteCnt, "SITE_CNT");
    f.u1Array(r.site_num, siteCnt, "SITE_NUM");
    f.cn(r.hand_typ, "HAND_TYP");
    f.cn(r.hand_id, "HAND_ID");
    f.cn(r.card_typ, "CARD_TYP");
    f.cn(r.card_id, "CARD_ID");
    f.cn(r.load_typ, "LOAD_TYP");
    f.cn(r.load_id, "LOAD_ID");
    f.cn(r.dib_typ, "DIB_TYP");
    f.cn(r.dib_id, "DIB_ID");
    f.cn(r.cabl_typ, "CABL_TYP");
    f.cn(r.cabl_id, "CABL_ID");
    f.cn(r.cont_typ, "CONT_TYP");
    f.cn(r.cont_id, "CONT_ID");
    f.cn(r.lasr_typ, "LASR_TYP");
    f.cn(r.lasr_id, "LASR_ID");
    f.cn(r.extr_typ, "EXTR_TYP");
    f.cn(r.extr_id, "EXTR_ID");
}

void Get(FieldsIn& f, Wcr& r)
{
    f.r4(r.wafr_siz, "WAFR_SIZ");
    f.r4(r.die_ht, "DIE_HT");
    f.r4(r.die_wid, "DIE_WID");
    f.u1(r.wf_units, "WF_UNITS");
    f.c1(r.wf_flat, "WF_FLAT");
    f.i2(r.center_x, "CENTER_X");
    f.i2(r.center_y, "CENTER_Y");
    f.c1(r.pos_x, "POS_X");
    f.c1(r.pos_y, "POS_Y");
}

void Get(FieldsIn& f, Wir& r)
{
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_grp, "SITE_GRP");
    f.u4(r.start_t, "START_T");
    f.cn(r.wafer_id, "WAFER_ID");
}

void Get(FieldsIn& f, Pir& r)
{
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_num, "SITE_NUM");
}

void Get(FieldsIn& f, Ptr& r)
{
    f.u4(r.test_num, "TEST_NUM");
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_num, "SITE_NUM");
    f.u1(r.test_flg, "TEST_FLG");
    f.u1(r.parm_flg, "PARM_FLG");
    f.r4(r.result, "RESULT");
    f.cn(r.test_txt, "TEST_TXT");
    f.cn(r.alarm_id, "ALARM_ID");
    if (!f.more()) return;
    PtrTail t;
    f.u1(t.opt_flag, "OPT_FLAG");
    f.i1(t.res_scal, "RES_SCAL");
    f.i1(t.llm_scal, "LLM_SCAL");
    f.i1(t.hlm_scal, "HLM_SCAL");
    f.r4(t.lo_limit, "LO_LIMIT");
    f.r4(t.hi_limit, "HI_LIMIT");
    f.cn(t.units, "UNITS");
    f.cn(t.c_resfmt, "C_RESFMT");
    f.cn(t.c_llmfmt, "C_LLMFMT");
    f.cn(t.c_hlmfmt, "C_HLMFMT");
    f.r4(t.lo_spec, "LO_SPEC");
    f.r4(t.hi_spec, "HI_SPEC");
    r.tail = std::move(t);
}

void Get(FieldsIn& f, Prr& r)
{
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_num, "SITE_NUM");
    f.u1(r.part_flg, "PART_FLG");
    f.u2(r.num_test, "NUM_TEST");
    f.u2(r.hard_bin, "HARD_BIN");
    f.u2(r.soft_bin, "SOFT_BIN");
    f.i2(r.x_coord, "X_COORD");
    f.i2(r.y_coord, "Y_COORD");
    f.u4(r.test_t, "TEST_T");
    f.cn(r.part_id, "PART_ID");
    f.cn(r.part_txt, "PART_TXT");
    f.bn(r.part_fix, "PART_FIX");
}

void Get(FieldsIn& f, Wrr& r)
{
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_grp, "SITE_GRP");
    f.u4(r.finish_t, "FINISH_T");
    f.u4(r.part_cnt, "PART_CNT");
    f.u4(r.rtst_cnt, "RTST_CNT");
    f.u4(r.abrt_cnt, "ABRT_CNT");
    f.u4(r.good_cnt, "GOOD_CNT");
    f.u4(r.func_cnt, "FUNC_CNT");
    f.cn(r.wafer_id, "WAFER_ID");
    f.cn(r.fabwf_id, "FABWF_ID");
    f.cn(r.frame_id, "FRAME_ID");
    f.cn(r.mask_id, "MASK_ID");
    f.cn(r.usr_desc, "USR_DESC");
    f.cn(r.exc_desc, "EXC_DESC");
}

void Get(FieldsIn& f, Tsr& r)
{
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_num, "SITE_NUM");
    f.c1(r.test_typ, "TEST_TYP");
    f.u4(r.test_num, "TEST_NUM");
    f.u4(r.exec_cnt, "EXEC_CNT");
    f.u4(r.fail_cnt, "FAIL_CNT");
    f.u4(r.alrm_cnt, "ALRM_CNT");
    f.cn(r.test_nam, "TEST_NAM");
    f.cn(r.seq_name, "SEQ_NAME");
    f.cn(r.test_lbl, "TEST_LBL");
    f.u1(r.opt_flag, "OPT_FLAG");
    f.r4(r.test_tim, "TEST_TIM");
    f.r4(r.test_min, "TEST_MIN");
    f.r4(r.test_max, "TEST_MAX");
    f.r4(r.tst_sums, "TST_SUMS");
    f.r4(r.tst_sqrs, "TST_SQRS");
}

void Get(FieldsIn& f, Hbr& r)
{
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_num, "SITE_NUM");
    f.u2(r.hbin_num, "HBIN_NUM");
    f.u4(r.hbin_cnt, "HBIN_CNT");
    f.c1(r.hbin_pf, "HBIN_PF");
    f.cn(r.hbin_nam, "HBIN_NAM");
}

void Get(FieldsIn& f, Sbr& r)
{
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_num, "SITE_NUM");
    f.u2(r.sbin_num, "SBIN_NUM");
    f.u4(r.sbin_cnt, "SBIN_CNT");
    f.c1(r.sbin_pf, "SBIN_PF");
    f.cn(r.sbin_nam, "SBIN_NAM");
}

void Get(FieldsIn& f, Pcr& r)
{
    f.u1(r.head_num, "HEAD_NUM");
    f.u1(r.site_num, "SITE_NUM");
    f.u4(r.part_cnt, "PART_CNT");
    f.u4(r.rtst_cnt, "RTST_CNT");
    f.u4(r.abrt_cnt, "ABRT_CNT");
    f.u4(r.good_cnt, "GOOD_CNT");
    f.u4(r.func_cnt, "FUNC_CNT");
}

void Get(FieldsIn& f, Mrr& r)
{
    f.u4(r.finish_t, "FINISH_T");
    f.c1(r.disp_cod, "DISP_COD");
    f.cn(r.usr_desc, "USR_DESC");
    f.cn(r.exc_desc, "EXC_DESC");
}

template <class R>
StdfRecord Parse(FieldsIn& f)
{
    R r;
    Get(f, r);
    return r;
}

template <class R>
constexpr int Key()
{
    return R::kRecTyp << 8 | R::kRecSub;
}

// nullopt: not one of our types.
std::optional<StdfRecord> ParseBody(std::uint8_t typ, std::uint8_t sub, FieldsIn& f)
{
    switch (typ << 8 | sub) {
    case Key<Far>(): return Parse<Far>(f);
    case Key<Mir>(): return Parse<Mir>(f);
    case Key<Sdr>(): return Parse<Sdr>(f);
    case Key<Wcr>(): return Parse<Wcr>(f);
    case Key<Wir>(): return Parse<Wir>(f);
    case Key<Pir>(): return Parse<Pir>(f);
    case Key<Ptr>(): return Parse<Ptr>(f);
    case Key<Prr>(): return Parse<Prr>(f);
    case Key<Wrr>(): return Parse<Wrr>(f);
    case Key<Tsr>(): return Parse<Tsr>(f);
    case Key<Hbr>(): return Parse<Hbr>(f);
    case Key<Sbr>(): return Parse<Sbr>(f);
    case Key<Pcr>(): return Parse<Pcr>(f);
    case Key<Mrr>(): return Parse<Mrr>(f);
    default: return std::nullopt;
    }
}

ReadError MakeError(ReadError::Kind kind, std::size_t offset, std::string record, const std::string& label,
                    const std::string& what)
{
    ReadError e;
    e.kind = kind;
    e.offset = offset;
    e.record = std::move(record);
    e.message = "offset " + std::to_string(offset) + ": " + (label.empty() ? "" : label + ": ") + what;
    return e;
}

// Why this FAR is not one we read, or empty.
std::string FarProblem(const Far& far, std::size_t recLen)
{
    if (recLen < 2) return "REC_LEN " + std::to_string(recLen) + " leaves out CPU_TYP or STDF_VER";
    if (far.cpu_typ != 2)
        return "CPU_TYP " + std::to_string(far.cpu_typ) + ": only 2 (little-endian IEEE) is read";
    if (far.stdf_ver != 4) return "STDF_VER " + std::to_string(far.stdf_ver) + ": only version 4 is read";
    return {};
}

}  // namespace

ReadResult ReadStdf(const std::uint8_t* data, std::size_t size,
                    const std::function<void(StdfRecord&&)>& onRecord)
{
    using Kind = ReadError::Kind;
    ReadResult result;
    if (size == 0 || data == nullptr) {
        result.error = MakeError(Kind::kTruncated, 0, "", "", "no data: an empty file");
        return result;
    }

    bool sawMrr = false;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t left = size - pos;
        if (left < 4) {
            result.error = MakeError(Kind::kTruncated, pos, "", "",
                                     "record header cut short: " + std::to_string(left) + " of 4 bytes");
            return result;
        }
        const std::size_t recLen = std::size_t{data[pos]} | std::size_t{data[pos + 1]} << 8;
        const std::uint8_t typ = data[pos + 2];
        const std::uint8_t sub = data[pos + 3];
        auto fail = [&](Kind kind, const std::string& what) {
            result.error = MakeError(kind, pos, NameOf(typ, sub), Label(typ, sub), what);
            return result;
        };

        if (pos == 0) {
            if (typ != Far::kRecTyp || sub != Far::kRecSub)
                return fail(Kind::kNotStdf, "not an STDF file: it does not start with a FAR");
            // A big-endian writer's FAR reads 00 02 here.
            if (data[0] == 0 && data[1] == 2)
                return fail(Kind::kUnsupported, "REC_LEN is big-endian: only CPU_TYP 2 (little-endian) is read");
        }
        if (left - 4 < recLen)
            return fail(Kind::kTruncated, "REC_LEN " + std::to_string(recLen) +
                                              " runs past the end of the data (" + std::to_string(left - 4) +
                                              " bytes after the header)");

        FieldsIn fields(data + pos + 4, recLen);
        std::optional<StdfRecord> record = ParseBody(typ, sub, fields);
        if (!record) {
            ++result.skipped;
        } else if (fields.bad()) {
            return fail(Kind::kMalformed, fields.problem());
        } else {
            if (const Far* far = std::get_if<Far>(&*record)) {
                const std::string problem = FarProblem(*far, recLen);
                if (!problem.empty()) return fail(recLen < 2 ? Kind::kMalformed : Kind::kUnsupported, problem);
            }
            sawMrr = sawMrr || std::holds_alternative<Mrr>(*record);
            onRecord(std::move(*record));
        }
        pos += 4 + recLen;
    }

    if (!sawMrr)
        result.error = MakeError(Kind::kTruncated, size, "MRR", "",
                                 "the data ends without an MRR: the file is incomplete");
    return result;
}

ReadResult ReadStdf(const std::uint8_t* data, std::size_t size)
{
    std::vector<StdfRecord> records;
    ReadResult result = ReadStdf(data, size, [&records](StdfRecord&& r) { records.push_back(std::move(r)); });
    result.records = std::move(records);
    return result;
}

ReadResult ReadStdf(const std::vector<std::uint8_t>& bytes)
{
    return ReadStdf(bytes.data(), bytes.size());
}

ReadResult ReadStdfFile(const std::filesystem::path& path)
{
    ReadResult result;
    auto ioError = [&](const std::string& what) {
        ReadError e;
        e.kind = ReadError::Kind::kIo;
        e.message = PathText(path) + ": " + what;
        result.error = std::move(e);
        return result;
    };

    std::FILE* f = OpenFile(path, FileMode::kRead);
    if (!f) return ioError(std::string("cannot open: ") + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(1 << 16);
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    const bool readFailed = std::ferror(f) != 0;
    const int readErrno = errno;
    std::fclose(f);
    if (readFailed) return ioError(std::string("read failed: ") + std::strerror(readErrno));

    result = ReadStdf(bytes);
    if (result.error) result.error->message = PathText(path) + ": " + result.error->message;
    return result;
}

}  // namespace vt::stdf
