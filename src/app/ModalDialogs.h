#pragma once
// The modal dialogs the windows show: the file dialogs and the message boxes. They run loops
// of their own that a test cannot step through, so the windows reach them through this seam
// and tests answer them.
#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace nq480 {

// An open-file dialog's settings: the description and pattern of its one filter, and the
// extension it gives a typed name that has none.
struct FileDialogKind {
    QString description;
    QString pattern;
    QString defaultExtension;
};

class ModalDialogs {
public:
    virtual ~ModalDialogs() = default;
    // The full name of the file the user chose, or nothing when the dialog was cancelled.
    // `initialFolder` may name a file; the dialog then opens in its folder.
    virtual std::optional<std::string> ChooseFile(QWidget* owner, const FileDialogKind& kind,
                                                  const std::string& initialFolder) = 0;
    // A message box with one OK button.
    virtual void ShowMessage(QWidget* owner, const std::string& caption,
                             const std::string& text) = 0;
};

// The dialogs a person sees.
class QtModalDialogs final : public ModalDialogs {
public:
    std::optional<std::string> ChooseFile(QWidget* owner, const FileDialogKind& kind,
                                          const std::string& initialFolder) override;
    void ShowMessage(QWidget* owner, const std::string& caption, const std::string& text) override;
};

}  // namespace nq480
