/*
 * Writes a lot's text, CSV and STDF datalogs into the staging folder while its wafers run, then
 * makes the map and the report from the STDF. The pipeline's callbacks bring rows and encoded
 * wafers, which end in two append files and one STDF writer, while another thread already scans
 * the growing STDF for the report. The calls must go open, then touchdowns and wafers, then
 * finish, because finish waits for the scan that open starts. Errors travel as strings, empty for
 * success; the text and CSV files also keep their first failure until they are closed.
 */
#include "lot_datalogs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>


#include "tester/core/job_thread.h"
#include "tester/report/output_file.h"
#include "tester/report/output_set.h"
#include "tester/report/report_outputs.h"
#include "tester/report/report_scan.h"

namespace vt {

AppendFile::~AppendFile()
{
    // Reached with a file still open only when close() was not called; a failure of this fclose is
    // lost, so whoever needs the outcome calls close().
    if (file_)
        std::fclose(file_);
}

std::string AppendFile::open(const std::string& path)
{
    path_ = path;
    // Cleared so that the message cannot name an error left over from an earlier call.
    errno = 0;
    file_ = stdf::OpenFile(path, stdf::FileMode::kWrite);
    return file_ ? "" : "cannot write " + path + ": " + std::strerror(errno);
}

void AppendFile::write(std::string_view text)
{
    // After the first failure all later text is dropped, so nothing is written behind a gap, and
    // close() still tells the first cause.
    if (!file_ || errno_)
        return;
    errno = 0;
    // A short write may leave errno at 0. EIO stands in then, because a zero errno_ means that
    // nothing has failed.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        errno_ = errno ? errno : EIO;
}

std::string AppendFile::appendFile(const std::string& from)
{
    if (!file_ || errno_)
        return "";  // close() tells
    // A negative size marks a source that cannot be read; the size is taken once, so exactly that
    // many bytes are copied from offset 0.
    const long long bytes = stdf::FileBytes(from);
    const std::string error =
        bytes < 0 ? "cannot read " + from : stdf::AppendFileBytes(file_, from, 0, static_cast<std::uint64_t>(bytes));
    // The reason is known only as text here. EIO marks the file as failed, so later writes are
    // skipped and close() reports a failure too.
    if (!error.empty())
        errno_ = EIO;
    return error.empty() ? "" : "cannot write " + path_ + ": " + error;
}

void AppendFile::flush()
{
    if (file_ && !errno_ && std::fflush(file_) != 0)
        errno_ = errno ? errno : EIO;
}

std::string AppendFile::close()
{
    // Also the answer to a second close(), as the first one sets file_ to null.
    if (!file_)
        return "cannot write " + path_ + ": not open";
    errno = 0;
    if (std::fflush(file_) != 0 && !errno_)
        errno_ = errno ? errno : EIO;
    // Runs even when the flush failed, so the handle is released either way; an error already kept
    // is not replaced.
    if (std::fclose(file_) != 0 && !errno_)
        errno_ = errno ? errno : EIO;
    file_ = nullptr;
    return errno_ ? "cannot write " + path_ + ": " + std::strerror(errno_) : "";
}

// The report's first pass over the STDF while the lot writes it: where
// the file gives no more bytes, the reader waits a moment for more, until
// the lot says the file is whole.
struct LotDatalogs::FirstPass {
    // The scan's thread writes report and read. Other threads may touch them only after end() has
    // waited for the task.
    LotReport report;
    stdf::ReadResult read;
    std::atomic<bool> whole{false};
    bool sawWhole = false;  // one more read after it, then the file ends
    std::optional<JobThread> task;

    bool more()
    {
        // Suppose the reader finds no bytes just before the last ones are flushed and whole is
        // set. This call then sees whole and returns true, so those bytes are read; the next call
        // returns false and the scan ends. Stopping as soon as whole is seen could lose them.
        if (sawWhole)
            return false;
        if (whole.load())
            sawWhole = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void start(const std::filesystem::path& written, const std::filesystem::path& placed)
    {
        // Only the first datalog waits for more bytes. The second is kept by the report for its
        // later pass, when the file is complete. The task holds this object's address, so it must
        // not move while the scan runs.
        Datalog growing = DatalogFile(written);
        growing.more = [this] { return more(); };
        task.emplace(1);
        task->give([this, growing, again = DatalogFile(placed)] { read = report.scan(growing, again); });
    }
    // Once every byte is in the file.
    void end()
    {
        // Set before the wait: otherwise the scan would go on asking for more and the wait would
        // not return.
        whole = true;
        if (task)
            task->wait();
    }
};

LotDatalogs::LotDatalogs(const LotInfo& info, OutputSet& set)
    : info_(info),
      set_(set),
      stdfStream_(info),
      pipeline_(info, {[this](std::string_view text, std::string_view csv) {
                           // No error is returned from here; a failed append stays in text_ or
                           // csv_ until finish() closes them.
                           text_.append(text);
                           csv_.append(csv);
                       },
                       [this](const WaferResult& wafer, const WaferStdf& encoded) {
                           // The argument is evaluated first, so the wafer's records are written
                           // before the three files are flushed.
                           return flushed(addStdf(wafer, encoded));
                       },
                       [this](const WaferStdf& soFar) { stdfStream_.countValues(soFar); }})
{
}

LotDatalogs::~LotDatalogs()
{
    if (firstPass_) {
        // For a lot that ends without finish(): the scan must learn that no more bytes come, or it
        // would poll forever and its thread could not be ended.
        firstPass_->whole = true;
        firstPass_->task.reset();
    }
}

std::vector<std::string> LotDatalogs::names() const
{
    // The order is relied on: open() takes entries 0 to 2 by index and finish() names entry 2 as
    // the report's source.
    std::vector<std::string> names = {info_.lot + "_datalog.txt", info_.lot + "_datalog.csv", info_.lot + ".stdf"};
    for (const std::string& name : MapAndReportNames(info_.lot))
        names.push_back(name);
    return names;
}

std::string LotDatalogs::open()
{
    const std::vector<std::string> n = names();
    std::string error = text_.open(set_.staged(n[0]));
    if (error.empty())
        error = csv_.open(set_.staged(n[1]));
    if (error.empty())
        error = stdf_.open(set_.staged(n[2])).error;
    if (!error.empty())
        return error;
    text_.append(DatalogTextHeader(info_));
    csv_.append(DatalogCsvHeader());
    error = writeStdf([this](const LotStdfStream::Out& out) { stdfStream_.header(out); });
    if (error.empty()) {
        firstPass_ = std::make_unique<FirstPass>();
        // Both passes read the temporary file, since the STDF is put in place only after the map
        // and the report are made.
        firstPass_->start(stdf_.tempPath(), stdf_.tempPath());
    }
    return error;
}

std::string LotDatalogs::writeStdf(const std::function<void(const LotStdfStream::Out&)>& part)
{
    stdf::StdfWriter encoded;
    part([&encoded](const stdf::StdfRecord& r) { encoded.write(r); });
    const std::vector<std::uint8_t> bytes = encoded.takeBytes();
    return writeStdf(bytes.data(), bytes.size());
}

std::string LotDatalogs::writeStdf(const std::uint8_t* bytes, std::size_t size)
{
    // Nothing to write, and the pointer of an empty vector may be null.
    if (size == 0)
        return "";
    stdf_.writer().writeEncoded(bytes, size);
    if (!stdf_.writer().ok())
        return "cannot write " + stdf_.path().string() + ": " + std::strerror(stdf_.writer().failureErrno());
    return "";
}

void LotDatalogs::addTouchdown(const WaferResult& wafer, std::span<DieResult> dice) { pipeline_.touchdown(wafer, dice); }

std::string LotDatalogs::addWafer(const WaferResult& wafer)
{
    // A wafer that came as a worker's files is copied whole by a job on the pipeline; any other
    // already gave its rows touchdown by touchdown and only has to be ended.
    const std::string error =
        wafer.pieces ? pipeline_.run([this, &wafer] { return flushed(addPieces(wafer)); }) : pipeline_.endWafer(wafer);
    totals_.add(wafer);
    return error;
}

// Each wafer is on the disk as it ends.
std::string LotDatalogs::flushed(std::string error)
{
    // The flushes also let the first pass reach this wafer's STDF records, as it reads the file
    // and not the writer's buffer.
    text_.flush();
    csv_.flush();
    stdf_.flush();
    return error;
}

std::string LotDatalogs::addStdf(const WaferResult& wafer, const WaferStdf& encoded)
{
    // The parts are written in order, each a range of one of two buffers. A part with fromBody
    // set, at 100 and bytes 40 writes bytes 100 to 139 of encoded.body; without fromBody the same
    // range comes from piece.own.
    const StdfPiece piece = stdfStream_.wafer(wafer, encoded, encoded.body.data());
    std::string error;
    for (const StdfPiece::Part& part : piece.parts)
        if (error.empty())
            error = writeStdf((part.fromBody ? encoded.body.data() : piece.own.data()) + part.at, part.bytes);
    return error;
}

std::string LotDatalogs::addPieces(const WaferResult& wafer)
{
    const WaferResult::Pieces& files = *wafer.pieces;
    // The text and the CSV go file to file on threads of their own, beside
    // the STDF's records.
    if (!pieceCopies_)
        pieceCopies_.emplace();
    // Both jobs write to these locals by reference, so both waits must come before any return.
    std::string textError, csvError;
    pieceCopies_->text.give([&] { textError = text_.appendFile(files.text); });
    pieceCopies_->csv.give([&] { csvError = csv_.appendFile(files.csv); });
    std::string error = addStdfPieces(wafer);
    pieceCopies_->text.wait();
    pieceCopies_->csv.wait();
    // When several copies fail, the text's error is told before the CSV's, and the STDF's last.
    for (const std::string* first : {&textError, &csvError})
        if (!first->empty())
            return *first;
    return error;
}

std::string LotDatalogs::addStdfPieces(const WaferResult& wafer)
{
    const WaferResult::Pieces& files = *wafer.pieces;
    std::string index;
    WaferStdf encoded;
    std::string error;
    if (!ReadWholeFile(files.stdfIndex, index) || !ReadWaferStdfIndex(index, encoded))
        error = "a worker's " + files.stdfIndex + " does not read back";
    if (!error.empty())
        return error;
    // Only a wafer whose units or limits differ from the lot's first ones
    // comes up into memory; the others go file to file.
    std::string body;
    // The size must match the index, because the parts below are offsets into this body.
    if (stdfStream_.needsBody(encoded) && (!ReadWholeFile(files.stdf, body) || body.size() != encoded.bodyBytes))
        return "a worker's " + files.stdf + " does not read back";
    const auto* bodyBytes = reinterpret_cast<const std::uint8_t*>(body.data());
    const StdfPiece piece = stdfStream_.wafer(wafer, encoded, bodyBytes);
    for (const StdfPiece::Part& part : piece.parts) {
        if (!error.empty())
            break;
        // Three sources: records made for this lot, the body in memory, or a range of the worker's
        // file copied without loading it. An empty body here means that it was not loaded.
        if (!part.fromBody)
            error = writeStdf(piece.own.data() + part.at, part.bytes);
        else if (!body.empty())
            error = writeStdf(bodyBytes + part.at, part.bytes);
        else
            error = stdf_.appendFile(files.stdf, part.at, part.bytes).error;
    }
    return error;
}

std::string LotDatalogs::finish(const LotEnd& end)
{
    // Must come before the trailer is made, which is the last thing the stream writes.
    stdfStream_.setIncomplete(end.complete() ? "" : "incomplete lot: " + end.note());
    std::string error = writeStdf([this](const LotStdfStream::Out& out) { stdfStream_.trailer(out); });
    // Both files are closed even when the trailer failed. The first error in the order STDF, text,
    // CSV is the one kept.
    const std::string textError = text_.close();
    if (error.empty())
        error = textError;
    const std::string csvError = csv_.close();
    if (error.empty())
        error = csvError;
    // The last bytes must leave the writer before end() tells the scan that the file is whole.
    stdf_.flush();
    if (firstPass_)
        firstPass_->end();
    if (error.empty() && !firstPass_)
        error = "the STDF datalog was never opened";
    if (!error.empty()) {
        static_cast<void>(stdf_.commit());  // the first error is the one to tell
        return error;
    }
    // The map and the report from the finished STDF, as `report` on the
    // file makes them (it reads the safety log beside it), while the STDF
    // goes down to the disk; it is put in place after.
    const stdf::ReadResult& read = firstPass_->read;
    if (!read.ok()) {
        // A file that could not be written says so first.
        const std::string stdfError = stdf_.commit().error;
        return !stdfError.empty() ? stdfError : "the STDF datalog does not read back: " + read.error->message;
    }
    LotReport& report = firstPass_->report;
    // Set only now, because scan() resets the whole report and would have dropped it.
    report.safety = safety;
    JobThread sync(1);
    sync.give([this] { stdf_.syncAhead(); });
    error = WriteMapAndReport(report, names()[2], info_.lot, set_);
    // The sync uses stdf_ on another thread, so it must be over before commit().
    sync.wait();
    const std::string stdfError = stdf_.commit().error;
    // A failed commit outranks an error of the map or the report.
    return stdfError.empty() ? error : stdfError;
}

std::vector<std::string> MapAndReportNames(const std::string& stem)
{
    std::vector<std::string> names;
    for (const std::string& suffix : ReportOutputSuffixes())
        names.push_back(stem + suffix);
    return names;
}

std::string WriteMapAndReport(LotReport& report, const std::string& source, const std::string& stem, OutputSet& set)
{
    const std::vector<std::string> names = MapAndReportNames(stem);
    // Opened in the order of the names, which must be the order of write()'s outputs: map, table
    // of tests, page. An early return leaves the files opened so far to their destructors.
    AppendFile files[3];
    for (size_t k = 0; k < 3; ++k)
        if (std::string error = files[k].open(set.staged(names[k])); !error.empty())
            return error;
    std::string error = report.write(source, set.staged(stem + ".report-scratch"), files[0], files[1], files[2]);
    // Each file is closed even after an error, but only the first error is returned.
    for (AppendFile& f : files) {
        const std::string closed = f.close();
        if (error.empty())
            error = closed;
    }
    return error;
}

}  // namespace vt
