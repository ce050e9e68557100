#include "tester/stdf/stdf_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <ostream>
#include <string>

namespace vt::stdf {

namespace {

// Appends one record to `out`: a header whose REC_LEN is patched in when the
// record is finished, then the fields in the order they are put.
class RecordOut {
public:
    RecordOut(std::vector<std::uint8_t>& out, std::uint8_t typ, std::uint8_t sub)
        : out_(out), start_(out.size())
    {
        out_.insert(out_.end(), {0, 0, typ, sub});
    }
    ~RecordOut()
    {
        const std::size_t len = out_.size() - start_ - 4;
        out_[start_] = static_cast<std::uint8_t>(len & 0xFF);
        out_[start_ + 1] = static_cast<std::uint8_t>(len >> 8);
    }
    RecordOut(const RecordOut&) = delete;
    RecordOut& operator=(const RecordOut&) = delete;

    RecordOut& u1(std::uint8_t v)
    {
        out_.push_back(v);
        return *this;
    }
    RecordOut& u2(std::uint16_t v) { return u1(static_cast<std::uint8_t>(v)).u1(static_cast<std::uint8_t>(v >> 8)); }
    RecordOut& u4(std::uint32_t v)
    {
        return u2(static_cast<std::uint16_t>(v)).u2(static_cast<std::uint16_t>(v >> 16));
    }
    RecordOut& i1(std::int8_t v) { return u1(static_cast<std::uint8_t>(v)); }
    RecordOut& i2(std::int16_t v) { return u2(static_cast<std::uint16_t>(v)); }
    RecordOut& c1(char v) { return u1(static_cast<std::uint8_t>(v)); }
    // IEEE double to float rounds to nearest and overflows to inf: what we want.
    RecordOut& r4(double v) { return u4(std::bit_cast<std::uint32_t>(static_cast<float>(v))); }
    RecordOut& cn(const std::string& s)
    {
        const std::size_t n = std::min(s.size(), kMaxStringBytes);
        u1(static_cast<std::uint8_t>(n));
        out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
        return *this;
    }
    RecordOut& bn(const std::vector<std::uint8_t>& b)
    {
        const std::size_t n = std::min(b.size(), kMaxStringBytes);
        u1(static_cast<std::uint8_t>(n));
        out_.insert(out_.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        return *this;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t start_;
};

template <class R>
RecordOut Begin(std::vector<std::uint8_t>& out)
{
    return RecordOut(out, R::kRecTyp, R::kRecSub);
}

void Put(std::vector<std::uint8_t>& out, const Far& r)
{
    Begin<Far>(out).u1(r.cpu_typ).u1(r.stdf_ver);
}

void Put(std::vector<std::uint8_t>& out, const Mir& r)
{
    Begin<Mir>(out)
        .u4(r.setup_t).u4(r.start_t).u1(r.stat_num)
        .c1(r.mode_cod).c1(r.rtst_cod).c1(r.prot_cod).u2(r.burn_tim).c1(r.cmod_cod)
        .cn(r.lot_id).cn(r.part_typ).cn(r.node_nam).cn(r.tstr_typ).cn(r.job_nam)
        .cn(r.job_rev).cn(r.sblot_id).cn(r.oper_nam).cn(r.exec_typ).cn(r.exec_ver)
        .cn(r.test_cod).cn(r.tst_temp).cn(r.user_txt).cn(r.aux_file).cn(r.pkg_typ)
        .cn(r.famly_id).cn(r.date_cod).cn(r.facil_id).cn(r.floor_id).cn(r.proc_id)
        .cn(r.oper_frq).cn(r.spec_nam).cn(r.spec_ver).cn(r.flow_id).cn(r.setup_id)
        .cn(r.dsgn_rev).cn(r.eng_id).cn(r.rom_cod).cn(r.serl_num).cn(r.supr_nam);
}

void Put(std::vector<std::uint8_t>& out, const Sdr& r)
{
    RecordOut rec = Begin<Sdr>(out);
    const std::size_t sites = std::min(r.site_num.size(), kMaxStringBytes);
    rec.u1(r.head_num).u1(r.site_grp).u1(static_cast<std::uint8_t>(sites));
    for (std::size_t i = 0; i < sites; ++i) rec.u1(r.site_num[i]);
    rec.cn(r.hand_typ).cn(r.hand_id).cn(r.card_typ).cn(r.card_id)
        .cn(r.load_typ).cn(r.load_id).cn(r.dib_typ).cn(r.dib_id)
        .cn(r.cabl_typ).cn(r.cabl_id).cn(r.cont_typ).cn(r.cont_id)
        .cn(r.lasr_typ).cn(r.lasr_id).cn(r.extr_typ).cn(r.extr_id);
}

void Put(std::vector<std::uint8_t>& out, const Wcr& r)
{
    Begin<Wcr>(out)
        .r4(r.wafr_siz).r4(r.die_ht).r4(r.die_wid).u1(r.wf_units).c1(r.wf_flat)
        .i2(r.center_x).i2(r.center_y).c1(r.pos_x).c1(r.pos_y);
}

void Put(std::vector<std::uint8_t>& out, const Wir& r)
{
    Begin<Wir>(out).u1(r.head_num).u1(r.site_grp).u4(r.start_t).cn(r.wafer_id);
}

void Put(std::vector<std::uint8_t>& out, const Pir& r)
{
    Begin<Pir>(out).u1(r.head_num).u1(r.site_num);
}

void PutPtr(std::vector<std::uint8_t>& out, const Ptr& r, bool withTail)
{
    RecordOut rec = Begin<Ptr>(out);
    rec.u4(r.test_num).u1(r.head_num).u1(r.site_num).u1(r.test_flg).u1(r.parm_flg).r4(r.result);
    if (withTail && r.tail) {
        const PtrTail& t = *r.tail;
        rec.cn(r.test_txt).cn(r.alarm_id)
            .u1(t.opt_flag).i1(t.res_scal).i1(t.llm_scal).i1(t.hlm_scal)
            .r4(t.lo_limit).r4(t.hi_limit)
            .cn(t.units).cn(t.c_resfmt).cn(t.c_llmfmt).cn(t.c_hlmfmt)
            .r4(t.lo_spec).r4(t.hi_spec);
        return;
    }
    // Trailing fields may be left out; an empty C*n is what a reader assumes.
    if (!r.test_txt.empty() || !r.alarm_id.empty()) rec.cn(r.test_txt);
    if (!r.alarm_id.empty()) rec.cn(r.alarm_id);
}

void Put(std::vector<std::uint8_t>& out, const Ptr& r)
{
    PutPtr(out, r, true);
}

void Put(std::vector<std::uint8_t>& out, const Prr& r)
{
    Begin<Prr>(out)
        .u1(r.head_num).u1(r.site_num).u1(r.part_flg).u2(r.num_test)
        .u2(r.hard_bin).u2(r.soft_bin).i2(r.x_coord).i2(r.y_coord).u4(r.test_t)
        .cn(r.part_id).cn(r.part_txt).bn(r.part_fix);
}

void Put(std::vector<std::uint8_t>& out, const Wrr& r)
{
    Begin<Wrr>(out)
        .u1(r.head_num).u1(r.site_grp).u4(r.finish_t).u4(r.part_cnt)
        .u4(r.rtst_cnt).u4(r.abrt_cnt).u4(r.good_cnt).u4(r.func_cnt)
        .cn(r.wafer_id).cn(r.fabwf_id).cn(r.frame_id).cn(r.mask_id)
        .cn(r.usr_desc).cn(r.exc_desc);
}

void Put(std::vector<std::uint8_t>& out, const Tsr& r)
{
    Begin<Tsr>(out)
        .u1(r.head_num).u1(r.site_num).c1(r.test_typ).u4(r.test_num)
        .u4(r.exec_cnt).u4(r.fail_cnt).u4(r.alrm_cnt)
        .cn(r.test_nam).cn(r.seq_name).cn(r.test_lbl).u1(r.opt_flag)
        .r4(r.test_tim).r4(r.test_min).r4(r.test_max).r4(r.tst_sums).r4(r.tst_sqrs);
}

void Put(std::vector<std::uint8_t>& out, const Hbr& r)
{
    Begin<Hbr>(out).u1(r.head_num).u1(r.site_num).u2(r.hbin_num).u4(r.hbin_cnt)
        .c1(r.hbin_pf).cn(r.hbin_nam);
}

void Put(std::vector<std::uint8_t>& out, const Sbr& r)
{
    Begin<Sbr>(out).u1(r.head_num).u1(r.site_num).u2(r.sbin_num).u4(r.sbin_cnt)
        .c1(r.sbin_pf).cn(r.sbin_nam);
}

void Put(std::vector<std::uint8_t>& out, const Pcr& r)
{
    Begin<Pcr>(out).u1(r.head_num).u1(r.site_num).u4(r.part_cnt).u4(r.rtst_cnt)
        .u4(r.abrt_cnt).u4(r.good_cnt).u4(r.func_cnt);
}

void Put(std::vector<std::uint8_t>& out, const Mrr& r)
{
    Begin<Mrr>(out).u4(r.finish_t).c1(r.disp_cod).cn(r.usr_desc).cn(r.exc_desc);
}

void PutAny(std::vector<std::uint8_t>& out, const StdfRecord& record)
{
    std::visit([&out](const auto& r) { Put(out, r); }, record);
}

}  // namespace

StdfWriter::StdfWriter() : sink_(Sink::kMemory) {}

StdfWriter::StdfWriter(std::ostream& out) : sink_(Sink::kStream), stream_(&out) {}

StdfWriter::StdfWriter(std::FILE* out) : sink_(Sink::kFile), file_(out) {}

void StdfWriter::write(const StdfRecord& record)
{
    std::vector<std::uint8_t>& out = sink_ == Sink::kMemory ? buffer_ : scratch_;
    const std::size_t before = out.size();

    const Ptr* ptr = std::get_if<Ptr>(&record);
    if (ptr && ptr->tail && ptrTails_ == PtrTails::kFirstPerTestOnly) {
        const bool first = testsWithTail_.insert(ptr->test_num).second;
        PutPtr(out, *ptr, first);
    } else {
        PutAny(out, record);
    }

    if (sink_ == Sink::kMemory) {
        bytesWritten_ += out.size() - before;
        return;
    }
    emit(scratch_);
    scratch_.clear();
}

void StdfWriter::write(const std::vector<StdfRecord>& records)
{
    for (const StdfRecord& r : records) write(r);
}

void StdfWriter::writeEncoded(const std::vector<std::uint8_t>& bytes)
{
    if (sink_ == Sink::kMemory) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        bytesWritten_ += bytes.size();
        return;
    }
    emit(bytes);
}

void StdfWriter::emit(const std::vector<std::uint8_t>& bytes)
{
    if (!ok_ || bytes.empty()) return;
    if (sink_ == Sink::kStream) {
        stream_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ok_ = static_cast<bool>(*stream_);
    } else {
        errno = 0;
        ok_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
        if (!ok_) failureErrno_ = errno;
    }
    if (ok_) bytesWritten_ += bytes.size();
}

std::vector<std::uint8_t> StdfWriter::takeBytes()
{
    std::vector<std::uint8_t> out;
    out.swap(buffer_);
    return out;
}

std::vector<std::uint8_t> EncodeRecord(const StdfRecord& record)
{
    std::vector<std::uint8_t> out;
    PutAny(out, record);
    return out;
}

std::vector<std::uint8_t> EncodeRecords(const std::vector<StdfRecord>& records)
{
    std::vector<std::uint8_t> out;
    for (const StdfRecord& r : records) PutAny(out, r);
    return out;
}

}  // namespace vt::stdf
