/*
 * Lets a test decide how dialogs end without showing them. The test queues answers; each dialog
 * method fills a Shown through make and passes it to next, which records it and hands out the
 * front answer. The method then decides what an empty answer means: a refusal, a cancel, or
 * nothing at all for a warning. One mutex guards both the queue and the record, so dialogs may
 * come from other threads than the test's.
 */
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/NativeDialog.h"

namespace ZT {
namespace test {

// Dialogs answered from a script: each dialog takes the next answer (a path list, or a cancel
// when the script is empty or holds an empty list) and is recorded with what it was shown.
class FakeNativeDialog : public NativeDialogBackend {
  public:
    // Fields that a kind of dialog does not use keep their defaults.
    struct Shown {
        std::string kind;  // "warning", "question", "open", "save", "folder"
        std::string title;
        std::string text;
        std::string startFolder;
        std::string suggestedName;
        std::vector<std::string> extensions;
        bool multiple = false;
        bool folders = false;  // open: may choose folders; folder: may create them
        bool onMainThread = false;
    };

    void answer(const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> lock(_mutex);
        _answers.push_back(paths);
    }
    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _shown;
    }

    // A warning uses up an answer although it ignores it: to script a file dialog that follows
    // one, queue an empty list for the warning first.
    void showWarning(const LocPair& texts) override {
        Shown s = make("warning", texts.getTitle());
        s.text = texts.getText();
        next(s);
    }
    // A list with at least one entry means okay, whatever the entry says.
    bool promptOkayCancel(const LocPair& texts) override {
        Shown s = make("question", texts.getTitle());
        s.text = texts.getText();
        return !next(s).empty();
    }
    bool openFiles(const std::string& title, const std::string& startFolder, bool multiple,
                   const std::vector<std::string>& extensions, bool canChooseFolders,
                   std::vector<std::string>& paths) override {
        Shown s = make("open", title);
        s.startFolder = startFolder;
        s.multiple = multiple;
        s.extensions = extensions;
        s.folders = canChooseFolders;
        // Assigned on a cancel too, which leaves the caller's list empty.
        paths = next(s);
        return !paths.empty();
    }
    // Takes the first path of the answer; on a cancel `path` keeps what the caller had in it.
    bool saveFile(const std::string& title, const std::string& suggestedName,
                  const std::string& startFolder, const std::vector<std::string>& extensions,
                  std::string& path) override {
        Shown s = make("save", title);
        s.startFolder = startFolder;
        s.suggestedName = suggestedName;
        s.extensions = extensions;
        const std::vector<std::string> paths = next(s);
        if (paths.empty()) {
            return false;
        }
        path = paths.front();
        return true;
    }
    bool chooseFolder(const std::string& title, const std::string& startFolder,
                      bool canCreateFolders, std::string& path) override {
        Shown s = make("folder", title);
        s.startFolder = startFolder;
        s.folders = canCreateFolders;
        const std::vector<std::string> paths = next(s);
        if (paths.empty()) {
            return false;
        }
        path = paths.front();
        return true;
    }

  private:
    static Shown make(const char* kind, const std::string& title) {
        Shown s;
        s.kind = kind;
        s.title = title;
        // On Linux the thread id equals the process id in the main thread alone.
        s.onMainThread = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
        return s;
    }
    std::vector<std::string> next(const Shown& shown) {
        std::lock_guard<std::mutex> lock(_mutex);
        // Recorded before the script is looked at, so a cancelled dialog appears in shown() as
        // well.
        _shown.push_back(shown);
        if (_answers.empty()) {
            return {};
        }
        std::vector<std::string> answer = _answers.front();
        _answers.pop_front();
        return answer;
    }

    std::mutex _mutex;
    std::deque<std::vector<std::string>> _answers;
    std::vector<Shown> _shown;
};

}  // namespace test
}  // namespace ZT
