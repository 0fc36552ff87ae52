#pragma once

#include "service/SyncSettings.h"
#include "viewmodels/AccountListModel.h"
#include "viewmodels/Command.h"
#include "viewmodels/FrameRowListModel.h"
#include "viewmodels/ObservableObject.h"

#include <QFuture>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace vantorel {

class FrameRow;
class HttpClient;
class VantorelAuth;
class VantorelClient;
struct SignInOutcome;

// What the account view model waits with, so that tests run its 25 s stall watch in milliseconds.
struct PublishServices {
    // Waits the given time; ends early when the stop token is triggered. Yields true when the full time passed
    // without a stop.
    std::function<QCoro::Task<bool>(std::chrono::milliseconds, std::stop_token)> Sleep;

    static PublishServices Default();
};

// The account view model: the program's one connection to the Vantorel service (the HTTP client, the sync
// settings, the sign-in object and the service client), the three ways to sign in (browser with loopback
// hand-back, pasted link, pasted API token), sign-out, the account's lists, the upload tags and the scan's
// light frames. Everything lives on the UI thread.
//
// The stored credential is read asynchronously: the constructor builds the objects, StartAsync loads the
// credential, subscribes to the sign-in object's changes, sets the first status line and starts checking a
// stored credential. Until StartAsync ends the status reads "Not signed in."; sign-in flows started earlier
// wait for it.
class PublishViewModel : public ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account view model belongs to the main view model")
    Q_PROPERTY(QString accountStatus READ AccountStatus NOTIFY accountStatusChanged)
    Q_PROPERTY(QString signInUrl READ SignInUrl NOTIFY signInUrlChanged)
    Q_PROPERTY(QString callbackUrl READ CallbackUrl WRITE SetCallbackUrl NOTIFY callbackUrlChanged)
    Q_PROPERTY(QString apiTokenInput READ ApiTokenInput WRITE SetApiTokenInput NOTIFY apiTokenInputChanged)
    Q_PROPERTY(bool isManualSignInVisible READ IsManualSignInVisible NOTIFY isManualSignInVisibleChanged)
    Q_PROPERTY(bool isSignedIn READ IsSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool canSignIn READ CanSignIn NOTIFY canSignInChanged)
    Q_PROPERTY(bool canSignOut READ CanSignOut NOTIFY canSignOutChanged)
    Q_PROPERTY(QString signInButtonText READ SignInButtonText NOTIFY signInButtonTextChanged)
    Q_PROPERTY(QString baseUrl READ BaseUrl CONSTANT)
    Q_PROPERTY(bool isCustomServer READ IsCustomServer CONSTANT)
    Q_PROPERTY(QString serverNote READ ServerNote CONSTANT)
    Q_PROPERTY(QString labels READ Labels WRITE SetLabels NOTIFY labelsChanged)
    Q_PROPERTY(vantorel::AccountListModel* locations READ LocationsModel CONSTANT)
    Q_PROPERTY(vantorel::AccountListModel* equipments READ EquipmentsModel CONSTANT)
    Q_PROPERTY(vantorel::AccountListModel* projects READ ProjectsModel CONSTANT)
    Q_PROPERTY(vantorel::FrameRowListModel* lights READ Lights CONSTANT)
    Q_PROPERTY(vantorel::Command* signInCommand READ SignInCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* signOutCommand READ SignOutCommand CONSTANT)
    Q_PROPERTY(vantorel::Command* toggleManualSignInCommand READ ToggleManualSignInCommand CONSTANT)
    Q_PROPERTY(vantorel::AsyncCommand* completeSignInCommand READ CompleteSignInCommand CONSTANT)
    Q_PROPERTY(vantorel::AsyncCommand* useTokenCommand READ UseTokenCommand CONSTANT)

public:
    // How long a browser sign-in may go without an answer before the manual box opens by itself.
    static constexpr std::chrono::seconds StallDelay{25};

    static inline const QString NotSignedInText = QStringLiteral("Not signed in.");
    static inline const QString SignedOutText = QStringLiteral("Signed out.");
    static inline const QString StalledText = QStringLiteral(
        "The browser has not come back yet. If it showed you a link to copy, paste it below - or use an API token.");

    explicit PublishViewModel(QObject* parent = nullptr);
    PublishViewModel(PublishServices services, QObject* parent);
    ~PublishViewModel() override;

    // Loads the stored credential, subscribes to sign-in changes, sets the first status and, when signed in,
    // starts checking the credential and loading the lists without waiting. Run once, right after construction.
    QCoro::Task<void> StartAsync();
    bool IsStarted() const noexcept { return m_started; }

    // Brings the main window forward after a browser sign-in; set by the application layer.
    std::function<void()> ActivateMainWindowHook;

    QString AccountStatus() const { return m_accountStatus; }
    QString SignInUrl() const { return m_signInUrl; }
    QString CallbackUrl() const { return m_callbackUrl; }
    void SetCallbackUrl(const QString& value);
    QString ApiTokenInput() const { return m_apiTokenInput; }
    void SetApiTokenInput(const QString& value);
    bool IsManualSignInVisible() const { return m_isManualSignInVisible; }
    bool IsSignedIn() const;
    bool CanSignIn() const { return !IsSignedIn(); }
    bool CanSignOut() const { return IsSignedIn(); }
    QString SignInButtonText() const;
    QString BaseUrl() const { return m_baseUrl; }
    bool IsCustomServer() const;
    QString ServerNote() const;
    QString Labels() const { return m_labels; }
    void SetLabels(const QString& value);

    VantorelAuth& Auth() const { return *m_auth; }
    VantorelClient& Client() const { return *m_client; }
    HttpClient& Http() const { return *m_http; }
    const SyncSettings& Settings() const noexcept { return m_syncSettings; }

    LocationListModel& Locations() const { return *m_locations; }
    EquipmentListModel& Equipments() const { return *m_equipments; }
    ProjectListModel& Projects() const { return *m_projects; }
    AccountListModel* LocationsModel() const { return m_locations; }
    AccountListModel* EquipmentsModel() const { return m_equipments; }
    AccountListModel* ProjectsModel() const { return m_projects; }
    FrameRowListModel* Lights() const { return m_lights; }

    Command* SignInCommand();
    Command* SignOutCommand();
    Command* ToggleManualSignInCommand();
    AsyncCommand* CompleteSignInCommand();
    AsyncCommand* UseTokenCommand();

    // The operations behind the commands.
    void SignIn();
    QCoro::Task<void> CompleteSignInAsync();
    QCoro::Task<void> UseTokenAsync();
    QCoro::Task<void> SignOutAsync();
    void ToggleManualSignIn();
    QCoro::Task<void> ValidateAndLoadAsync();
    QCoro::Task<void> LoadListsAsync();

    // The scan's light frames, in the order given; no rows empties the list.
    void SetFrames(std::vector<std::shared_ptr<FrameRow>> rows);

signals:
    void accountStatusChanged();
    void signInUrlChanged();
    void callbackUrlChanged();
    void apiTokenInputChanged();
    void isManualSignInVisibleChanged();
    void isSignedInChanged();
    void canSignInChanged();
    void canSignOutChanged();
    void signInButtonTextChanged();
    void labelsChanged();

    // A sign-in that the browser handed back has completed; raised before the lists load.
    void SignedIn();
    // The account's lists were reloaded or emptied.
    void ListsChanged();
    // StartAsync has ended.
    void Started();

private:
    void SetAccountStatus(const QString& value);
    void SetSignInUrl(const QString& value);
    void SetIsManualSignInVisible(bool value);

    QCoro::Task<void> WhenStartedAsync();
    QCoro::Task<void> SignInAsync();
    void StartSignIn();
    void OnAuthChanged();
    QCoro::Task<void> AfterSignInAsync();
    QCoro::Task<void> AwaitLoopbackAsync(QFuture<SignInOutcome> completion);
    QCoro::Task<void> WatchForStalledSignInAsync();
    void SignInSettled();
    void ActivateMainWindow();
    // "Signed in as ... N locations, M equipment sets." from the lists as they are now.
    QString CountsStatus() const;
    // Brings the status line's counts up to date after a record was added to a list.
    void RecountStatus();

    PublishServices m_services;
    std::unique_ptr<HttpClient> m_http;
    SyncSettings m_syncSettings;
    VantorelAuth* m_auth = nullptr; // a child of this object
    std::unique_ptr<VantorelClient> m_client;
    std::optional<std::stop_source> m_stallWatch;
    bool m_started = false;

    QString m_accountStatus = NotSignedInText;
    QString m_countsStatus; // the status line as the last list load set it, with the counts
    QString m_signInUrl;
    QString m_callbackUrl;
    QString m_apiTokenInput;
    bool m_isManualSignInVisible = false;
    QString m_baseUrl;
    QString m_labels;

    LocationListModel* m_locations = nullptr;
    EquipmentListModel* m_equipments = nullptr;
    ProjectListModel* m_projects = nullptr;
    FrameRowListModel* m_lights = nullptr;

    Command* m_signInCommand = nullptr;
    Command* m_signOutCommand = nullptr;
    Command* m_toggleManualSignInCommand = nullptr;
    AsyncCommand* m_completeSignInCommand = nullptr;
    AsyncCommand* m_useTokenCommand = nullptr;
};

} // namespace vantorel
