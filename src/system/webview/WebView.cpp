#include "WebView.h"

#include "DashboardPage.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

// Exported by Qt WebEngine; it runs by itself only when the library is loaded before the
// application object is made, which the module never is.
namespace QtWebEngineCore {
void initialize();
}

namespace sys {

namespace {

QWidget *create(QWidget *parent)
{
    static const bool initialized = [] {
        QtWebEngineCore::initialize();
        return true;
    }();
    Q_UNUSED(initialized);
    auto *view = new QWebEngineView(parent);
    view->setPage(new DashboardPage(view));
    // A failed load leaves the window blank until a retry succeeds, as the built-in error
    // page would otherwise stand in for the dashboard.
    view->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    return view;
}

void load(QWidget *view, const QUrl &url)
{
    if (auto *web = qobject_cast<QWebEngineView *>(view))
        web->load(url);
}

void onLoadFinished(QWidget *view, QObject *context, std::function<void(bool)> done)
{
    if (auto *web = qobject_cast<QWebEngineView *>(view))
        QObject::connect(web, &QWebEngineView::loadFinished, context, std::move(done));
}

QWebEnginePage::WebAction webAction(EditCommand command)
{
    switch (command) {
    case EditCommand::Undo: return QWebEnginePage::Undo;
    case EditCommand::Redo: return QWebEnginePage::Redo;
    case EditCommand::Cut: return QWebEnginePage::Cut;
    case EditCommand::Copy: return QWebEnginePage::Copy;
    case EditCommand::Paste: return QWebEnginePage::Paste;
    case EditCommand::SelectAll: return QWebEnginePage::SelectAll;
    }
    return QWebEnginePage::NoWebAction;
}

bool triggerEdit(QWidget *widget, EditCommand command)
{
    auto *web = qobject_cast<QWebEngineView *>(widget);
    if (!web)
        return false;
    web->page()->triggerAction(webAction(command));
    return true;
}

const WebViewApi kApi{create, load, onLoadFinished, triggerEdit};

}  // namespace

const WebViewApi *linkedWebViewApi()
{
    return &kApi;
}

}  // namespace sys

extern "C" Q_DECL_EXPORT const sys::WebViewApi *talvorWebViewApi()
{
    return sys::linkedWebViewApi();
}
