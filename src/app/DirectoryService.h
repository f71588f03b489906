// CDirectoryService: runs the directory client's requests on a thread of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "net/DirectoryClient.h"
#include "platform/EventWaiter.h"

namespace kestrel {

// The directory client's requests block for seconds (connecting, waiting
// for answers), so they run here, one after another, never on the engine's
// thread or a window's. A job runs on the service thread with the client;
// what it wants to hand back it returns as a completion, which the owner
// runs on its own thread with RunCompletions (the descriptor of Fd() is
// readable while some are waiting).
//
// Post, Fd and RunCompletions belong to the owner's thread.
class CDirectoryService {
public:
    using Completion = std::function<void()>;
    using Job = std::function<Completion(CDirectoryClient&)>;

    // The client is made on the service thread, with a registry key and
    // settings of its own (the process-wide files).
    explicit CDirectoryService(DirectoryClientConfig config);
    // Waits for the job under way (its waits are bounded) and drops the rest.
    ~CDirectoryService();
    CDirectoryService(const CDirectoryService&) = delete;
    CDirectoryService& operator=(const CDirectoryService&) = delete;

    // Ends the thread after the job under way (its waits are bounded) and
    // drops the rest; later jobs are dropped too.
    void Stop();
    // Queues a job; never blocks.
    void Post(Job job);
    // Readable while completions wait; -1 when the event could not be made.
    int Fd() const { return done_.Fd(); }
    // Runs the completions of finished jobs, in order. Returns how many.
    int RunCompletions();

private:
    void Run(DirectoryClientConfig config);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::deque<Completion> completions_;
    bool stop_ = false;
    WakeEvent done_;
    std::thread thread_;
};

// The client's settings from the settings file: servers, key word, port.
DirectoryClientConfig DirectoryClientConfigFromSettings();

}  // namespace kestrel
