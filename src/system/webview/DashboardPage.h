#pragma once
// The dashboard's web page: a page's file input opens the agent's own file chooser.

#include <QFileDialog>
#include <QWebEnginePage>
#include <functional>
#include <optional>

namespace sys {

inline constexpr char kFileChooserTitle[] = "Chọn tệp cần ký số (PDF, XML, DOCX...)";
inline constexpr char kFileChooserAcceptLabel[] = "Chọn tệp";

// Files only (no folders), several when `multiple`, no type filter.
void configureFileChooser(QFileDialog &dialog, bool multiple);

class DashboardPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

    // Shows the prepared chooser and gives the chosen files, or nothing when cancelled.
    // The default runs it modal to the dashboard window; tests replace it.
    using ChooserRunner = std::function<std::optional<QStringList>(QFileDialog &)>;
    static void setChooserRunner(ChooserRunner runner);

protected:
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
};

}  // namespace sys
