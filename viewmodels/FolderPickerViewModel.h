#pragma once

#include "viewmodels/Command.h"
#include "viewmodels/ObservableObject.h"

#include <QAbstractListModel>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace vantorel {

class AppSettings;

// One folder of the picker's listing: where it is, how many frames it holds directly, and its tick.
class FolderChoice : public ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Folder choices are listed by the folder picker")
    Q_PROPERTY(QString fullPath READ FullPath CONSTANT)
    Q_PROPERTY(QString relativePath READ RelativePath CONSTANT)
    Q_PROPERTY(int frameCount READ FrameCount CONSTANT)
    Q_PROPERTY(QString frameLabel READ FrameLabel CONSTANT)
    Q_PROPERTY(bool isChecked READ IsChecked WRITE SetIsChecked NOTIFY isCheckedChanged)
public:
    FolderChoice(QString fullPath, QString relativePath, int frameCount, std::function<void()> changed,
                 QObject* parent = nullptr);

    QString FullPath() const { return m_fullPath; }
    QString RelativePath() const { return m_relativePath; }
    int FrameCount() const { return m_frameCount; }
    QString FrameLabel() const;
    bool IsChecked() const { return m_isChecked; }
    void SetIsChecked(bool value);

signals:
    void isCheckedChanged();

private:
    QString m_fullPath;
    QString m_relativePath;
    int m_frameCount;
    bool m_isChecked = false;
    std::function<void()> m_changed;
};

// The entries the picker shows: a `choice` role with the FolderChoice and one role per shown member. Rebuilt as a
// whole by the filter; a tick announces its row.
class FolderChoiceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The folder list belongs to the folder picker")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)
public:
    enum Role { ChoiceRole = Qt::UserRole + 1, FullPathRole, RelativePathRole, FrameLabelRole, IsCheckedRole };

    explicit FolderChoiceListModel(QObject* parent = nullptr);

    int Count() const { return static_cast<int>(m_items.size()); }
    const std::vector<FolderChoice*>& Items() const { return m_items; }
    void Reset(std::vector<FolderChoice*> items); // does not take ownership
    Q_INVOKABLE QObject* at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    void Watch(FolderChoice* item);
    std::vector<FolderChoice*> m_items;
};

// A command whose body takes the text the view passes (absent counts as empty).
class TextCommand final : public Command {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Commands belong to their view model")
public:
    TextCommand(std::function<void(const QString&)> body, QObject* parent);
    bool CanExecute() const override { return true; }
    void execute() override { m_body(QString()); }
    void executeUnchecked() override { execute(); }
    Q_INVOKABLE void executeWith(const QString& parameter) { m_body(parameter); }

private:
    std::function<void(const QString&)> m_body;
};

// The view model of the add-multiple-folders overlay: lists the folders under a root that directly hold frame
// files, narrows them with a word filter and hands the ticked ones to its accept callback.
class FolderPickerViewModel : public ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The folder picker belongs to the main view model")
    Q_PROPERTY(bool isVisible READ IsVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(QString rootPath READ RootPath NOTIFY rootPathChanged)
    Q_PROPERTY(QString filter READ Filter WRITE SetFilter NOTIFY filterChanged)
    Q_PROPERTY(QString message READ Message NOTIFY messageChanged)
    Q_PROPERTY(QString selectionSummary READ SelectionSummary NOTIFY selectionSummaryChanged)
    Q_PROPERTY(bool hasSelection READ HasSelection NOTIFY hasSelectionChanged)
    Q_PROPERTY(vantorel::FolderChoiceListModel* folders READ Folders CONSTANT)
    Q_PROPERTY(vantorel::TextCommand* selectShownCommand READ SelectShownCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* acceptCommand READ AcceptCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* cancelCommand READ CancelCommand CONSTANT)
public:
    using AcceptCallback = std::function<void(const QStringList& folders)>;
    // The folder walk: frame counts by folder under a root (replaceable for tests).
    using Lister = std::function<QMap<QString, int>(const QString& root, std::stop_token cancel)>;

    FolderPickerViewModel(AppSettings& settings, AcceptCallback accept, QObject* parent = nullptr);
    ~FolderPickerViewModel() override;

    bool IsVisible() const { return m_isVisible; }
    QString RootPath() const { return m_rootPath; }
    QString Filter() const { return m_filter; }
    QString Message() const { return m_message; }
    QString SelectionSummary() const { return m_selectionSummary; }
    bool HasSelection() const { return m_hasSelection; }
    FolderChoiceListModel* Folders() const { return m_folders; }
    // Every entry of the last listing, in listing order, shown or not.
    const std::vector<FolderChoice*>& Listing() const { return m_listing; }
    void SetFilter(const QString& value);

    QCoro::Task<void> OpenAsync();
    QCoro::Task<void> SetRootAsync(QString root);
    void ToggleChecked(const std::vector<FolderChoice*>& items);
    void SelectShown(const QString& parameter);
    void Accept();
    void Cancel();

    // For the view: the same operations started without waiting.
    Q_INVOKABLE void open();
    Q_INVOKABLE void setRoot(const QString& root);
    Q_INVOKABLE void toggleChecked(const QVariantList& items);

    TextCommand* SelectShownCommand();
    Command* AcceptCommand();
    Command* CancelCommand();

    // The frame files under `root` at any depth, counted by the folder that directly holds them. Hidden entries,
    // links and folders that cannot be opened are skipped; the token is checked before each file. A root that
    // cannot be opened throws IOException with the system's text.
    static QMap<QString, int> CountFrames(const QString& root, std::stop_token cancel);
    Lister ListFolders = &FolderPickerViewModel::CountFrames;

signals:
    void isVisibleChanged();
    void rootPathChanged();
    void filterChanged();
    void messageChanged();
    void selectionSummaryChanged();
    void hasSelectionChanged();

private:
    void SetIsVisible(bool value);
    void SetRootPath(const QString& value);
    void SetMessage(const QString& value);
    void SetSelectionSummary(const QString& value);
    void SetHasSelection(bool value);
    QCoro::Task<void> ListAsync(QString root);
    void ApplyFilter();
    void UpdateSelection();
    void ReplaceListing(std::vector<FolderChoice*> listing);

    AppSettings& m_settings;
    AcceptCallback m_accept;
    bool m_isVisible = false;
    QString m_rootPath;
    QString m_filter;
    QString m_message;
    QString m_selectionSummary;
    bool m_hasSelection = false;
    FolderChoiceListModel* m_folders = nullptr;
    std::vector<FolderChoice*> m_listing; // owned (children of this object)
    std::shared_ptr<std::stop_source> m_listingCancel;
    TextCommand* m_selectShownCommand = nullptr;
    Command* m_acceptCommand = nullptr;
    Command* m_cancelCommand = nullptr;
};

} // namespace vantorel
