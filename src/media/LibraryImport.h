// CLibraryImport: imports one WAV, MP2 or MP3 file into the audio library as 48 kHz PCM.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/RateConverter.h"
#include "media/AudioLibrary.h"
#include "platform/File.h"

namespace kestrel {

class CWaveReader;

// One import, cut into steps so that its owner stays responsive: Start opens
// the source with the readers in turn (CWaveReader, then CMpegFileReader),
// picks the item's number and prepares the conversion; each Step converts at
// most 65536 bytes of output; the import ends when the source is exhausted.
// A source at another rate than 48000 Hz goes through a CRateConverter (128
// taps, the quality given) keeping its channels.
//
// The item is written under a hidden temporary name in the library folder
// and gets its numbered name only once complete, so a failed or cancelled
// import leaves no item behind and the numbering as it was.
//
// The owner's thread runs Start and Step; Cancel may come from any thread.
class CLibraryImport {
public:
    static constexpr int kTargetRate = 48000;
    static constexpr int kStepBytes = 65536;
    static constexpr int kOutputBufferBytes = 262144;
    static constexpr int kConverterTaps = 128;

    // The user texts of the import's failures.
    static constexpr const char* kLibraryFull = "Unable to add more audio: the audio library is full";
    static constexpr const char* kDestinationNotOpened = "The destination file could not be opened.";
    static constexpr const char* kDestinationNotWritten = "The destination file could not be written.";
    static constexpr const char* kSourceNotOpened = "The source file could not be opened.";
    static constexpr const char* kNoOutputBuffer = "Unable to allocate output buffer.";
    static constexpr const char* kNoConverter = "Unable convert the samplerate.";
    static constexpr const char* kConverterRefused = "Unable start the samplerate conversion.";
    static constexpr const char* kNoInputBuffer = "Unable to allocate input buffer.";
    // The title of the import's progress display.
    static constexpr const char* kProgressTitle = "Importing into the audio library...";

    CLibraryImport(CAudioLibrary library, RateQuality quality);
    ~CLibraryImport();
    CLibraryImport(const CLibraryImport&) = delete;
    CLibraryImport& operator=(const CLibraryImport&) = delete;

    // Begins importing sourcePath. False, with ErrorText() set and nothing
    // left in the folder, when the file is of no format a reader knows, holds
    // no PCM-decodable audio, the library is full, or the destination, the
    // buffers or the converter cannot be had.
    bool Start(const std::string& sourcePath);

    enum class StepResult {
        kMore,       // call Step again
        kDone,       // the item is complete: Number() and ItemPath() tell it
        kFailed,     // ErrorText() tells why; nothing was kept
        kCancelled,  // Cancel() was called; nothing was kept
    };
    StepResult Step();

    // Ends the running import at its next step. Any thread.
    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }

    // Progress 0 ... 100: the bytes written against the expected length (an
    // estimate for MPEG files); 100 once the item is complete.
    int Percent() const;
    int64_t BytesWritten() const { return written_; }
    int64_t ExpectedBytes() const { return expected_; }
    // The item's number and path (valid after Start; the number may change
    // at the end when another import took it meanwhile).
    int Number() const { return number_; }
    const std::string& ItemPath() const { return itemPath_; }
    const std::string& ErrorText() const { return error_; }

    // The messages of the two source-format failures, in the layout the user
    // sees them.
    static std::string UnrecognisedText(const std::string& path);
    static std::string NotPcmText(const std::string& path);

private:
    bool Fail(std::string text);
    StepResult End(StepResult result);
    // Reads PCM from the source until capacity bytes or its end; sets
    // sourceDone_ at the end. Returns the bytes read.
    int FillFromSource(uint8_t* buffer, int capacity);
    StepResult Finish();
    // Drops the reader, converter and buffers and removes the temporary file.
    void Discard();

    CAudioLibrary library_;
    RateQuality quality_;
    std::atomic<bool> cancel_{false};
    std::unique_ptr<CWaveReader> reader_;
    std::unique_ptr<CRateConverter> converter_;
    CFile out_;
    std::string tempPath_;
    std::string itemName_;
    std::string itemPath_;
    std::vector<int16_t> output_;
    std::vector<int16_t> input_;
    int inputFill_ = 0;  // bytes
    int channels_ = 0;
    int sourceRate_ = 0;
    int number_ = 0;
    int64_t expected_ = 0;
    int64_t written_ = 0;
    int64_t sourceBytes_ = 0;  // PCM bytes read from the source
    bool sourceDone_ = false;
    bool running_ = false;
    bool done_ = false;  // the last import completed
    std::string error_;
};

}  // namespace kestrel
