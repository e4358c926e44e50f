/*
 * Shows native prompts, folder pickers and file panels for callers on any thread and hands back
 * their answers. Each prompt method first checks that a display exists, then packs its arguments
 * into one of three job types, which runOnUIThread executes while the caller blocks. Results
 * travel back through the job object: it stores whether the user accepted, and the two picker jobs
 * also write the chosen paths straight into a list owned by the waiting caller. An answer may be
 * read only after runOnUIThread has returned.
 */
#include "service/desktop/LocalDialogs.h"

#include <atomic>
#include <cassert>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace ZT {

namespace {

// The answer starts as false and a warning never changes it, so a warning and a job that never ran
// read the same.
class SimplePromptJob : public Job {
  public:
    SimplePromptJob(const LocPair& texts, int32_t kind) : _texts(texts), _kind(kind) {}
    const char* getJobIdentifier() const override { return "zt.bp.simpleprompt"; }
    eJobResult executeJob() override {
        if (_kind == LocalDialogs::kWarning) {
            NativeDialog::ShowWarning(_texts);
        } else if (_kind == LocalDialogs::kOkayCancel) {
            _answer = NativeDialog::PromptOkayCancel(_texts);
        } else {
            // Any kind other than kWarning and kOkayCancel ends here: kYesNo (3), but also an
            // undefined value such as 7.
            _answer = NativeDialog::PromptYesNo(_texts);
        }
        return eJobSuccess;
    }
    bool answer() const { return _answer; }

  private:
    const LocPair _texts;
    const int32_t _kind;
    bool _answer = false;
};

// The picker jobs ask this when they start, since an abort or a shutdown may have begun while they
// were queued, and an opened panel would hold the main thread until the user answers.
bool stopped(const Job& job) { return job.isAborted() || JobManager::isShutdownInProgress(); }

// Replaces the caller's list only after a folder was chosen; a cancelled or aborted job leaves the
// earlier entries alone.
class PromptForDirectoryJob : public Job {
  public:
    PromptForDirectoryJob(std::vector<std::string>* paths, const std::string& prompt,
                          const std::string& startFolder)
        : _paths(paths), _prompt(prompt), _startFolder(startFolder) {}
    const char* getJobIdentifier() const override { return "bp.dlg.dirPicker"; }
    eJobResult executeJob() override {
        _answer = false;
        if (stopped(*this)) {
            return eJobAborted;
        }
        std::string chosen;
        _answer = NativeDialog::getDirectoryPath(chosen, _prompt, _startFolder, true);
        if (_answer) {
            _paths->clear();
            _paths->push_back(chosen);
        }
        return eJobSuccess;
    }
    bool answer() const { return _answer; }

  private:
    std::vector<std::string>* const _paths;  // the caller's; it waits for the job
    const std::string _prompt;
    const std::string _startFolder;
    bool _answer = false;
};

// Serves both panels. isSave picks the call, and with it the options that count: proposedName is
// used only for saving, multipleSelection and includeFolders only for opening.
class PromptForFileJob : public Job {
  public:
    struct Options {
        bool isSave = false;
        bool multipleSelection = false;
        bool includeFolders = false;
        std::string startFolder;
        std::string prompt;
        std::string proposedName;
        FileTypeFilter filter;
    };

    PromptForFileJob(std::vector<std::string>* paths, Options options)
        : _paths(paths), _options(std::move(options)) {}
    const char* getJobIdentifier() const override { return "bp.dlg.filePicker"; }
    eJobResult executeJob() override {
        _answer = false;
        if (stopped(*this)) {
            return eJobAborted;
        }
        // Emptied before the panel opens, so cancelling leaves an empty list, while the abort
        // above returns early and keeps the old entries.
        _paths->clear();
        // An empty filter is passed as null. Otherwise the pointer refers to the job's own copy,
        // which outlives the panel call.
        const FileTypeFilter* filter = _options.filter.empty() ? nullptr : &_options.filter;
        if (_options.isSave) {
            std::string chosen;
            _answer = NativeDialog::SaveFileDialog(LocStr(_options.prompt), _options.proposedName,
                                                   chosen, _options.startFolder, filter);
            if (_answer) {
                _paths->push_back(chosen);
            }
        } else {
            std::vector<Url> urls;
            _answer = NativeDialog::OpenFileDialog(LocStr(_options.prompt), urls,
                                                   _options.startFolder, _options.multipleSelection,
                                                   filter, _options.includeFolders);
            if (_answer) {
                for (const Url& url : urls) {
                    std::string path;
                    url.getFilePathEx(path);
                    _paths->push_back(path);
                }
            }
        }
        return eJobSuccess;
    }
    bool answer() const { return _answer; }

  private:
    std::vector<std::string>* const _paths;
    const Options _options;
    bool _answer = false;
};

// Runs the job on the main thread and waits for it; false when it did not run to its end.
bool runOnUIThread(const RefPtr<Job>& job) {
    JobManager& manager = JobManager::getInstance();
    // On the main thread the job must run in place: if queued, it would need the very thread that
    // is blocked waiting for it.
    if (manager.isCallerOnUIThread()) {
        return job->executeJob() == eJobSuccess;
    }
    JobSync sync;
    // A job that could not be submitted never runs, so its answer stays false and the caller's
    // list is untouched.
    if (!sync.submitJob(job, JobManager::kUIPool, 0)) {
        return false;
    }
    // Nothing may return between submission and the end of this wait: the picker jobs hold a raw
    // pointer to the caller's list and could otherwise write to it after it is gone.
    sync.waitForJobs(false, 0);
    return job->getCompletionResult() == eJobSuccess;
}

}  // namespace

LocalDialogs& LocalDialogs::getInstance() {
    // Never deleted, so threads still running at process exit cannot meet a destroyed object. The
    // language guarantees a single initialisation even when first calls coincide.
    static LocalDialogs* instance = new LocalDialogs();  // lives as long as the process
    return *instance;
}

bool LocalDialogs::isAvailable() {
    if (NativeDialog::isAvailable()) {
        return true;
    }
    static std::atomic<bool> logged{false};
    // exchange returns the previous value, so when several threads arrive together exactly one
    // sees false and logs.
    if (!logged.exchange(true)) {
        logTo(Logger::getSharedInstance()->getLoggingComponent("dialogs"), kLogWarning,
              kNoDisplayMessage);
    }
    return false;
}

bool LocalDialogs::runSimplePrompt(const LocPair& texts, int32_t kind) {
    if (!isAvailable()) {
        return false;
    }
    RefPtr<SimplePromptJob> job(new SimplePromptJob(texts, kind));
    // The result can be ignored because a job that did not run still answers false, just like a
    // refusal.
    runOnUIThread(job);
    return job->answer();
}

bool LocalDialogs::promptForDirectory(const std::string& prompt, std::vector<std::string>& paths,
                                      bool multipleSelection, const std::string& startFolder) {
    // The flag is not passed on to the job, so a build without asserts still picks a single
    // folder.
    assert(!multipleSelection && "folders are chosen one at a time");
    if (!isAvailable()) {
        return false;
    }
    RefPtr<PromptForDirectoryJob> job(new PromptForDirectoryJob(&paths, prompt, startFolder));
    return runOnUIThread(job) && job->answer();
}

bool LocalDialogs::promptForOpenFile(const std::string& prompt, std::vector<std::string>& paths,
                                     const FileTypeFilter& filter, bool multipleSelection,
                                     const std::string& startFolder, bool includeFolders) {
    if (!isAvailable()) {
        return false;
    }
    PromptForFileJob::Options options;
    options.multipleSelection = multipleSelection;
    options.includeFolders = includeFolders;
    options.startFolder = startFolder;
    options.prompt = prompt;
    options.filter = filter;
    RefPtr<PromptForFileJob> job(new PromptForFileJob(&paths, std::move(options)));
    return runOnUIThread(job) && job->answer();
}

bool LocalDialogs::promptForSaveFile(const std::string& prompt, const std::string& proposedName,
                                     std::string& path, const FileTypeFilter& filter,
                                     const std::string& startFolder) {
    if (!isAvailable()) {
        return false;
    }
    // The job fills this local list instead of the caller's path, which therefore keeps its old
    // value unless a file was chosen.
    std::vector<std::string> chosen;
    PromptForFileJob::Options options;
    options.isSave = true;
    options.startFolder = startFolder;
    options.prompt = prompt;
    options.proposedName = proposedName;
    options.filter = filter;
    RefPtr<PromptForFileJob> job(new PromptForFileJob(&chosen, std::move(options)));
    const bool answered = runOnUIThread(job) && job->answer();
    if (answered && !chosen.empty()) {
        path = chosen.front();
    }
    return answered;
}

}  // namespace ZT
