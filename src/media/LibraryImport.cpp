// CLibraryImport: imports one WAV, MP2 or MP3 file into the audio library as 48 kHz PCM.
#include "media/LibraryImport.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "codec/CodingParams.h"
#include "media/MpegFileReader.h"
#include "media/WaveReader.h"

namespace kestrel {
namespace {

// Temporary names are hidden files, which never count as items or take a
// number; the process id and a counter keep two imports apart.
std::string TempName() {
    // One counter for every import in the process; relaxed order suffices because only distinct
    // values matter.
    static std::atomic<unsigned> counter{0};
    return ".import-" + std::to_string(static_cast<long>(getpid())) + "-" +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".part";
}

// Any other coding type makes Start fail with NotPcmText.
bool Importable(int32_t codingType) {
    return codingType == CT_PCM || codingType == CT_MPEG_L2 || codingType == CT_MPEG_L3 ||
           codingType == CT_WAVE_DECODED;
}

}  // namespace

CLibraryImport::CLibraryImport(CAudioLibrary library, RateQuality quality)
    : library_(std::move(library)), quality_(quality) {}

CLibraryImport::~CLibraryImport() {
    // An unfinished import's temporary file is removed on destruction.
    Discard();
}

std::string CLibraryImport::UnrecognisedText(const std::string& path) {
    return "The format of the file:\n\n" + path + "\n\nis unrecognised or unsupported.";
}

std::string CLibraryImport::NotPcmText(const std::string& path) {
    return "The file:\n\n" + path + "\n\ndoes not contain PCM audio.";
}

bool CLibraryImport::Fail(std::string text) {
    // The text is stored first, then everything Start set up is dropped, so the caller sees false,
    // ErrorText() set and no file left.
    error_ = std::move(text);
    Discard();
    return false;
}

void CLibraryImport::Discard() {
    // Each step checks or resets its own state, so a second call does nothing further; Start,
    // Fail, End and the destructor all call it.
    running_ = false;
    reader_.reset();
    converter_.reset();
    output_ = {};
    input_ = {};
    if (out_.IsOpen()) out_.Close();
    // Finish clears tempPath_ after its rename, so a completed item is not deleted here.
    if (!tempPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(tempPath_, ec);
        tempPath_.clear();
    }
}

bool CLibraryImport::Start(const std::string& sourcePath) {
    Discard();
    error_.clear();
    cancel_.store(false, std::memory_order_relaxed);
    inputFill_ = 0;
    number_ = 0;
    expected_ = 0;
    written_ = 0;
    sourceBytes_ = 0;
    sourceDone_ = false;
    done_ = false;
    itemPath_.clear();

    // The WAVE reader is tried first, and only if it rejects the file is the MPEG reader tried,
    // through the same pointer.
    reader_ = std::make_unique<CWaveReader>();
    if (!reader_->Open(sourcePath, CWaveReader::kModeRead)) {
        reader_ = std::make_unique<CMpegFileReader>();
        if (!reader_->Open(sourcePath, CWaveReader::kModeRead)) return Fail(UnrecognisedText(sourcePath));
    }
    CodingParams params;
    reader_->GetParams(params);
    if (!Importable(params.CodingType)) return Fail(NotPcmText(sourcePath));
    // Every device mode other than DM_MONO is imported as two channels.
    channels_ = params.DeviceMode == DM_MONO ? 1 : 2;
    sourceRate_ = params.Samplerate;

    // The number is picked now to name the item; Finish checks it again because the folder may
    // change while the steps run.
    number_ = library_.FindFreeNumber();
    if (number_ == 0) return Fail(kLibraryFull);
    itemName_ = CAudioLibrary::ItemNameFor(sourcePath);
    itemPath_ = library_.Folder() + "/" + CAudioLibrary::ItemFileName(number_, itemName_, channels_);

    // The temporary file sits in the item's own folder, so finishing only takes a rename within
    // that folder.
    tempPath_ = library_.Folder() + "/" + TempName();
    if (!out_.Open(tempPath_, CFile::Access::kCreate)) {
        tempPath_.clear();  // nothing was created
        return Fail(kDestinationNotOpened);
    }
    try {
        // 262144 bytes hold 131072 samples; each Step writes at most kStepBytes of them.
        output_.resize(kOutputBufferBytes / sizeof(int16_t));
    } catch (const std::bad_alloc&) {
        return Fail(kNoOutputBuffer);
    }

    // A negative length is taken as 0, which keeps Percent at 0 until the item completes.
    const int64_t sourceLength = std::max<int64_t>(reader_->Length(), 0);
    if (sourceRate_ == kTargetRate) {
        // At 48000 Hz the PCM is copied unchanged, so the expected length equals the source's.
        expected_ = sourceLength;
    } else {
        converter_.reset(new (std::nothrow) CRateConverter());
        if (!converter_) return Fail(kNoConverter);
        if (!converter_->Init(sourceRate_, channels_, kTargetRate, channels_, kConverterTaps, quality_))
            return Fail(kConverterRefused);
        const int frameBytes = 2 * channels_;
        // Frames, then the rate ratio, then bytes: 441000 bytes of 44100 Hz stereo are 110250
        // frames, 120000 frames at 48000 Hz, 480000 bytes.
        expected_ = sourceLength / frameBytes * kTargetRate / sourceRate_ * frameBytes;
        // & ~3 rounds down to a multiple of 4, the unit FillFromSource needs.
        const int inputBytes = converter_->InputBytesFor(kStepBytes) & ~3;
        try {
            // A size of zero or less goes down the same failure path as an allocation error.
            if (inputBytes <= 0) throw std::bad_alloc();
            input_.resize(static_cast<size_t>(inputBytes) / sizeof(int16_t));
        } catch (const std::bad_alloc&) {
            return Fail(kNoInputBuffer);
        }
    }
    running_ = true;
    return true;
}

int CLibraryImport::FillFromSource(uint8_t* buffer, int capacity) {
    int filled = 0;
    // Readers hand out at least 4 bytes at a time (a whole frame of either
    // channel count); capacity is a multiple of 4.
    while (capacity - filled >= 4 && !sourceDone_) {
        // A reader may return less than requested, so reading continues until fewer than 4 bytes
        // of room remain or a read returns 0.
        const uint32_t got = reader_->Read(buffer + filled, static_cast<uint32_t>(capacity - filled));
        if (got == 0) sourceDone_ = true;
        filled += static_cast<int>(got);
    }
    // Counts raw PCM read before any conversion; Step uses it to cap the converted length.
    sourceBytes_ += filled;
    return filled;
}

CLibraryImport::StepResult CLibraryImport::Step() {
    if (!running_) return StepResult::kFailed;
    // A cancel takes effect at the next call before anything more is read, and End removes the
    // temporary file.
    if (cancel_.load(std::memory_order_relaxed)) return End(StepResult::kCancelled);

    auto* out = reinterpret_cast<uint8_t*>(output_.data());
    int produced = 0;
    if (!converter_) {
        produced = FillFromSource(out, kStepBytes);
        // Without conversion, a read of nothing means the source is exhausted.
        if (produced == 0) return Finish();
    } else {
        auto* in = reinterpret_cast<uint8_t*>(input_.data());
        const int capacity = static_cast<int>(input_.size() * sizeof(int16_t));
        // Input the converter left unconsumed last time stays at the front; new data is appended
        // behind it.
        inputFill_ += FillFromSource(in + inputFill_, capacity - inputFill_);
        if (sourceDone_ && inputFill_ < capacity) {
            // Silence behind the last audio pushes the filter's tail out.
            std::memset(in + inputFill_, 0, static_cast<size_t>(capacity - inputFill_));
            inputFill_ = capacity;
        }
        int consumed = 0;
        produced = converter_->Process(input_.data(), inputFill_, &consumed, output_.data(), kStepBytes);
        // The unconsumed rest moves to the front for the next step.
        std::memmove(in, in + consumed, static_cast<size_t>(inputFill_ - consumed));
        inputFill_ -= consumed;
        if (sourceDone_) {
            // The item is as long as the source's audio at the new rate.
            const int frameBytes = 2 * channels_;
            // The same frame arithmetic as expected_ in Start, but applied to the bytes actually
            // read, so an MPEG length estimate does not decide where the item ends.
            const int64_t target = sourceBytes_ / frameBytes * kTargetRate / sourceRate_ * frameBytes;
            // The zero padding keeps the converter producing output; the cut stops at the target,
            // and once nothing beyond it remains the import finishes.
            produced = static_cast<int>(std::min<int64_t>(produced, target - written_));
            if (produced <= 0) return Finish();
        }
    }
    if (!out_.Write(out, static_cast<size_t>(produced))) {
        error_ = kDestinationNotWritten;
        return End(StepResult::kFailed);
    }
    written_ += produced;
    return StepResult::kMore;
}

CLibraryImport::StepResult CLibraryImport::Finish() {
    // The data is synced before the file is closed and gets its numbered name.
    if (!out_.Sync()) {
        error_ = kDestinationNotWritten;
        return End(StepResult::kFailed);
    }
    out_.Close();
    // Another import may have taken the number meanwhile; the item never
    // replaces a file.
    if (library_.NumberTaken(number_)) {
        const int free = library_.FindFreeNumber();
        if (free == 0) {
            error_ = kLibraryFull;
            return End(StepResult::kFailed);
        }
        number_ = free;
        itemPath_ = library_.Folder() + "/" + CAudioLibrary::ItemFileName(number_, itemName_, channels_);
    }
    std::error_code ec;
    std::filesystem::rename(tempPath_, itemPath_, ec);
    if (ec) {
        error_ = kDestinationNotWritten;
        return End(StepResult::kFailed);
    }
    // Cleared so that the Discard inside End leaves the renamed item in place.
    tempPath_.clear();
    done_ = true;
    return End(StepResult::kDone);
}

CLibraryImport::StepResult CLibraryImport::End(StepResult result) {
    Discard();
    return result;
}

int CLibraryImport::Percent() const {
    // done_ survives Discard, so Percent stays at 100 after kDone.
    if (done_) return 100;
    if (expected_ <= 0) return 0;
    // Clamped because the written bytes can exceed an estimate: 500000 written against 480000
    // expected would be 104, reported as 100.
    return static_cast<int>(std::clamp<int64_t>(written_ * 100 / expected_, 0, 100));
}

}  // namespace kestrel
