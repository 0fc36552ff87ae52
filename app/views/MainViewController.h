#pragma once

#include "app/views/FolderDialogService.h"
#include "app/views/MainViewKeys.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace vantorel {

class FolderPickerViewModel;

// The main view's code-behind: what needs the window rather than a binding. It takes the window's keys
// (through MainViewKeys), runs the folder dialogs, hands grid selections and recent-folder clicks to the view
// model, copies the crash report, and supplies the number texts the layout shows. It reads the view model
// through its properties, so any object with the main view model's members serves (tests use stand-ins).
class MainViewController : public QObject, public MainViewKeyTarget {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* view READ View WRITE SetView NOTIFY viewChanged)
    Q_PROPERTY(QObject* viewModel READ ViewModel WRITE SetViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(QString copyButtonText READ CopyButtonText NOTIFY copyButtonTextChanged)

public:
    explicit MainViewController(QObject* parent = nullptr);
    ~MainViewController() override;

    QQuickItem* View() const { return m_view; }
    void SetView(QQuickItem* view);
    QObject* ViewModel() const { return m_viewModel; }
    void SetViewModel(QObject* viewModel);
    QString CopyButtonText() const { return m_copyText; }

    // Replaces the folder dialogs (tests) and the wait after a copy (tests run it in no time).
    void SetDialogs(std::shared_ptr<FolderDialogService> dialogs) { m_dialogs = std::move(dialogs); }
    void SetSleep(std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep) { m_sleep = std::move(sleep); }

    // Number texts (the layout formats none itself).
    Q_INVOKABLE static QString percentText(double value);          // "37%": "{0:0}" and a percent sign
    Q_INVOKABLE static QStringList scaleTexts(const QVariantList& scales); // 1.25 -> "125%" in the culture
    // A path shortened by leaving out whole segments (marked "…") until it fits the width in the font.
    Q_INVOKABLE static QString elidePath(const QString& path, const QFont& font, double width);

    // Handlers wired in the layout.
    Q_INVOKABLE void onBrowse();
    Q_INVOKABLE void onAddMultiple();
    Q_INVOKABLE void onChooseMultiRoot();
    Q_INVOKABLE void onRecentOpening();
    Q_INVOKABLE void onRecentPicked(const QVariant& entry);
    Q_INVOKABLE void onRecentForget(const QVariant& entry);
    Q_INVOKABLE void onFrameSelectionChanged(const QVariantList& rows);
    Q_INVOKABLE void onBatchSelectionChanged(const QVariantList& rows);
    Q_INVOKABLE void onWelcomeBackdropPressed();
    Q_INVOKABLE void onCopyCrashReport();
    // Selects a row of the Upload tab's grid, scrolls it into view and focuses the grid.
    Q_INVOKABLE void revealBatchRow(QObject* row);
    // Focuses the folder picker's list (its first entry when none is selected), after it has laid out.
    Q_INVOKABLE void focusFolderList();

    // Folder dialogs.
    QCoro::Task<QStringList> PickFoldersAsync(QString title, bool multiple);
    QCoro::Task<std::optional<QString>> PickFolderAsync(QString title);
    QCoro::Task<void> BrowseAsync();
    QCoro::Task<void> ChooseMultiRootAsync();
    QCoro::Task<void> CopyCrashReportAsync();
    QCoro::Task<void> AddMultipleAsync();

    // MainViewKeyTarget
    bool HasViewModel() const override;
    bool CrashVisible() const override;
    bool WelcomeVisible() const override;
    bool PickerVisible() const override;
    bool ConfirmVisible() const override;
    bool PreviewVisible() const override;
    bool SettingsVisible() const override;
    bool NewLocationVisible() const override;
    bool IsRunning() const override;
    bool PickerHasSelection() const override;
    void Execute(MainViewKeyAction action) override;

signals:
    void viewChanged();
    void viewModelChanged();
    void copyButtonTextChanged();
    // Asks the layout to hide the recent-folders flyout.
    void closeRecentFlyout();

private:
    void Attach();
    QVariant Member(const char* path) const;
    bool Flag(const char* path) const { return Member(path).toBool(); }
    void RunCommand(const char* path) const;
    QQuickItem* Named(const QString& name) const;
    QWindow* Window() const;
    FolderPickerViewModel* Picker() const;
    // The folder picker's entries selected in its list, in list order.
    QVariantList SelectedFolderChoices() const;

    QPointer<QQuickItem> m_view;
    QPointer<QObject> m_viewModel;
    std::unique_ptr<MainViewKeys> m_keys;
    std::shared_ptr<FolderDialogService> m_dialogs;
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> m_sleep;
    QString m_copyText = QStringLiteral("Copy report");
};

} // namespace vantorel
