#include "app/ModalDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "platform/UserSettingsKept.h"

namespace nq480 {

std::optional<std::string> QtModalDialogs::ChooseFile(QWidget* owner, const FileDialogKind& kind,
                                                      const std::string& initialFolder) {
    // The dialog writes its history into Qt's own settings when it goes; they go back as they
    // were right after it (declared first, so gone last).
    const platform::UserSettingsKept qtDialogState(
        L"Software\\QtProject\\OrganizationDefaults\\FileDialog");
    // Both commands use an open dialog that also takes a name that does not exist yet, so
    // Save as can name a new file.
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(kind.description + QStringLiteral(" (") + kind.pattern + QLatin1Char(')'));
    dialog.setDefaultSuffix(kind.defaultExtension);
    // The settings keep the last chosen file, not its folder: open in its folder, with it chosen.
    const QFileInfo initial(QString::fromStdString(initialFolder));
    if (!initialFolder.empty()) {
        if (initial.isDir()) {
            dialog.setDirectory(initial.absoluteFilePath());
        } else {
            dialog.setDirectory(initial.absolutePath());
            dialog.selectFile(initial.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // Qt names files with forward slashes everywhere; the log and the settings show the name
    // as the system writes it (on Windows with backslashes).
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).toStdString();
}

void QtModalDialogs::ShowMessage(QWidget* owner, const std::string& caption,
                                 const std::string& text) {
    QMessageBox::information(owner, QString::fromStdString(caption), QString::fromStdString(text),
                             QMessageBox::Ok);
}

}  // namespace nq480
