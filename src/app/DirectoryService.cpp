// CDirectoryService: runs the directory client's requests on a thread of its own.
#include "app/DirectoryService.h"

#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {

// The thread starts in the member initializer. This works because thread_ is declared after
// mutex_, wake_, both queues, stop_ and done_, so they exist before Run uses them. The config is
// moved into the lambda and then into Run, so the client is built on the service thread.
CDirectoryService::CDirectoryService(DirectoryClientConfig config)
    : thread_([this, config = std::move(config)]() mutable { Run(std::move(config)); }) {}

CDirectoryService::~CDirectoryService() {
    Stop();
}

void CDirectoryService::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that the wait predicate in Run sees it. Clearing jobs_ means
        // queued jobs never run, while completions already queued stay for RunCompletions.
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_one();
    // The joinable check lets Stop run twice, once explicitly and once from the destructor.
    if (thread_.joinable()) thread_.join();
}

void CDirectoryService::Post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After Stop, a posted job is dropped without notice.
        if (stop_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

int CDirectoryService::RunCompletions() {
    // Drained before the swap. A completion pushed after the swap has its Signal come after this
    // Drain, so the descriptor stays readable for the next call instead of being lowered with that
    // completion stranded.
    done_.Drain();
    std::deque<Completion> ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out so completions run without the lock; a completion that calls Post would
        // otherwise block on mutex_.
        ready.swap(completions_);
    }
    for (Completion& completion : ready) {
        // Jobs that return {} leave an empty completion, which is skipped here but still counted.
        if (completion) completion();
    }
    return static_cast<int>(ready.size());
}

void CDirectoryService::Run(DirectoryClientConfig config) {
    CRegistryKey registry;
    registry.Open();
    CSettings settings;
    CDirectoryClient client(std::move(config), registry, settings);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers spurious wake-ups and a notify that came before the wait began.
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs without the lock, so Post on the owner's thread never waits for a blocking
        // request.
        Completion completion = job(client);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            completions_.push_back(std::move(completion));
        }
        done_.Signal();
    }
}

DirectoryClientConfig DirectoryClientConfigFromSettings() {
    const CSettings settings;
    DirectoryClientConfig config;
    config.DirectoryServer = settings.GetServersDirectoryServer();
    // Updates go to the same server as directory requests.
    config.UpdateServer = config.DirectoryServer;
    config.VersionServer = settings.GetServersVersionServer();
    config.DirectoryKeyWord = settings.GetServersDirectoryKeyWord();
    config.Port = settings.GetServersDirectoryPort();
    config.IdString = settings.GetMainIDString();
    return config;
}

}  // namespace kestrel
