#include "viewmodels/PublishViewModel.h"

#include "service/ClientIdentity.h"
#include "service/SignInOutcome.h"
#include "service/VantorelAuth.h"
#include "service/VantorelClient.h"
#include "sessions/FrameRow.h"
#include "sessions/HttpClient.h"
#include "state/SyncLog.h"
#include "viewmodels/FrameRowListModel.h"
#include "viewmodels/UiFailures.h"

#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

namespace vantorel {
namespace {

// Every request of the service shares this total deadline.
constexpr std::chrono::seconds RequestDeadline{30};

// A timer wait that a stop request cuts short (the timer is restarted with no delay on the UI thread).
QCoro::Task<bool> TimerSleep(std::chrono::milliseconds delay, std::stop_token stop) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    std::stop_callback wake(stop, [&timer] {
        QMetaObject::invokeMethod(&timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
    });
    co_await qCoro(&timer, &QTimer::timeout);
    co_return !stop.stop_requested();
}

} // namespace

PublishServices PublishServices::Default() {
    PublishServices services;
    services.Sleep = &TimerSleep;
    return services;
}

PublishViewModel::PublishViewModel(QObject* parent) : PublishViewModel(PublishServices::Default(), parent) {}

PublishViewModel::PublishViewModel(PublishServices services, QObject* parent)
    : ObservableObject(parent), m_services(std::move(services)) {
    if (!m_services.Sleep)
        m_services.Sleep = &TimerSleep;

    // The one HTTP client of the service; every request of the sign-in object and the service client uses it.
    m_http = std::make_unique<HttpClient>(RequestDeadline);

    m_locations = new LocationListModel(this);
    m_equipments = new EquipmentListModel(this);
    m_projects = new ProjectListModel(this);
    m_lights = new FrameRowListModel(this);
    // A location or equipment created from the Upload tab is appended to its list: the status line counts it.
    connect(m_locations, &QAbstractItemModel::rowsInserted, this, [this] { RecountStatus(); });
    connect(m_equipments, &QAbstractItemModel::rowsInserted, this, [this] { RecountStatus(); });

    ClientIdentity::Apply(*m_http);

    // Backing fields straight from the settings: no notices and no saving.
    m_syncSettings = SyncSettings::Load();
    m_baseUrl = m_syncSettings.BaseUrl.value_or(SyncSettings::DefaultBaseUrl);
    m_labels = m_syncSettings.Labels.value_or(QString());

    m_auth = new VantorelAuth(*m_http, this);
    m_auth->BaseUrl = m_baseUrl;
    m_auth->InstallId = m_syncSettings.InstallId;
    // A credential stored for another server is ignored unless saved server addresses are honoured.
    m_auth->PinnedToServer = !SyncSettings::HonourSavedServer;

    m_client = std::make_unique<VantorelClient>(*m_http, *m_auth);

    m_http->AddDefaultHeader("Accept", "application/json");
}

PublishViewModel::~PublishViewModel() {
    if (m_stallWatch)
        m_stallWatch->request_stop();
    // The client and the sign-in object refer to the HTTP client: they go first.
    m_client.reset();
    delete m_auth;
    m_auth = nullptr;
}

QCoro::Task<void> PublishViewModel::StartAsync() {
    QPointer<PublishViewModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_auth->LoadAsync();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Subscribed only now: the load's own change notice is announced once below, after the status is set.
    connect(m_auth, &VantorelAuth::Changed, this, [this] { OnAuthChanged(); });
    const bool signedIn = IsSignedIn();
    SetAccountStatus(signedIn ? QStringLiteral("Signed in as ") + m_auth->Username().value_or(QString()) +
                                    QStringLiteral(".")
                              : NotSignedInText);
    if (signedIn)
        OnAuthChanged();
    m_started = true;
    emit Started();
    if (failure)
        std::rethrow_exception(failure);
    if (signedIn)
        UiFailures::StartDetached(ValidateAndLoadAsync());
}

QCoro::Task<void> PublishViewModel::WhenStartedAsync() {
    if (m_started)
        co_return;
    co_await qCoro(this, &PublishViewModel::Started);
}

// ----- properties -----

void PublishViewModel::SetAccountStatus(const QString& value) {
    SetProperty(m_accountStatus, value, &PublishViewModel::accountStatusChanged, "AccountStatus");
}

void PublishViewModel::SetSignInUrl(const QString& value) {
    SetProperty(m_signInUrl, value, &PublishViewModel::signInUrlChanged, "SignInUrl");
}

void PublishViewModel::SetCallbackUrl(const QString& value) {
    SetProperty(m_callbackUrl, value, &PublishViewModel::callbackUrlChanged, "CallbackUrl");
}

void PublishViewModel::SetApiTokenInput(const QString& value) {
    SetProperty(m_apiTokenInput, value, &PublishViewModel::apiTokenInputChanged, "ApiTokenInput");
}

void PublishViewModel::SetIsManualSignInVisible(bool value) {
    SetProperty(m_isManualSignInVisible, value, &PublishViewModel::isManualSignInVisibleChanged,
                "IsManualSignInVisible");
}

void PublishViewModel::SetLabels(const QString& value) {
    // Every change is written to sync.json at once, before anyone hears of it; the file is read afresh and only
    // its tags replaced, so other settings written meanwhile survive.
    SetProperty(m_labels, value, &PublishViewModel::labelsChanged, "Labels", [this] {
        m_syncSettings.Labels = m_labels;
        const QString labels = m_labels;
        SyncSettings::Update([&labels](SyncSettings& settings) { settings.Labels = labels; });
    });
}

bool PublishViewModel::IsSignedIn() const {
    return m_auth && m_auth->IsSignedIn();
}

QString PublishViewModel::SignInButtonText() const {
    return IsSignedIn() ? QStringLiteral("Re-sign in") : QStringLiteral("Sign in");
}

bool PublishViewModel::IsCustomServer() const {
    return m_syncSettings.ServerSource != QLatin1String("default");
}

QString PublishViewModel::ServerNote() const {
    const QString& source = m_syncSettings.ServerSource;
    QString ending;
    if (source == QLatin1String("--server"))
        ending = QStringLiteral(", from the --server option.");
    else if (source == QLatin1String("settings"))
        ending = QStringLiteral(", from the settings.");
    else
        ending = QStringLiteral(", not Vantorel's standard server.");
    return QStringLiteral("Using ") + m_baseUrl + ending;
}

// ----- commands -----

Command* PublishViewModel::SignInCommand() {
    if (!m_signInCommand)
        m_signInCommand = new RelayCommand([this] { SignIn(); }, {}, this);
    return m_signInCommand;
}

Command* PublishViewModel::SignOutCommand() {
    if (!m_signOutCommand)
        m_signOutCommand = new RelayCommand([this] { UiFailures::StartUiTask(SignOutAsync()); }, {}, this);
    return m_signOutCommand;
}

Command* PublishViewModel::ToggleManualSignInCommand() {
    if (!m_toggleManualSignInCommand)
        m_toggleManualSignInCommand = new RelayCommand([this] { ToggleManualSignIn(); }, {}, this);
    return m_toggleManualSignInCommand;
}

AsyncCommand* PublishViewModel::CompleteSignInCommand() {
    if (!m_completeSignInCommand)
        m_completeSignInCommand = new AsyncCommand([this] { return CompleteSignInAsync(); }, this);
    return m_completeSignInCommand;
}

AsyncCommand* PublishViewModel::UseTokenCommand() {
    if (!m_useTokenCommand)
        m_useTokenCommand = new AsyncCommand([this] { return UseTokenAsync(); }, this);
    return m_useTokenCommand;
}

// ----- sign-in flows -----

void PublishViewModel::OnAuthChanged() {
    // The four computed properties that follow the sign-in state; the status line keeps its text.
    Announce(&PublishViewModel::isSignedInChanged, "IsSignedIn");
    Announce(&PublishViewModel::canSignInChanged, "CanSignIn");
    Announce(&PublishViewModel::canSignOutChanged, "CanSignOut");
    Announce(&PublishViewModel::signInButtonTextChanged, "SignInButtonText");
}

void PublishViewModel::SignIn() {
    if (m_started)
        StartSignIn();
    else
        UiFailures::StartUiTask(SignInAsync());
}

QCoro::Task<void> PublishViewModel::SignInAsync() {
    co_await WhenStartedAsync();
    StartSignIn();
}

void PublishViewModel::StartSignIn() {
    const VantorelAuth::LoginAttempt attempt = m_auth->StartBrowserLogin();
    SetAccountStatus(attempt.Message);
    if (!attempt.Ok)
        return;
    SetSignInUrl(attempt.Url);
    UiFailures::StartDetached(WatchForStalledSignInAsync());
    // Without a loopback listener only the pasted link or token can finish this sign-in.
    if (attempt.Completion)
        UiFailures::StartDetached(AwaitLoopbackAsync(*attempt.Completion));
}

QCoro::Task<void> PublishViewModel::WatchForStalledSignInAsync() {
    // A new watch replaces the previous one, which ends silently.
    if (m_stallWatch)
        m_stallWatch->request_stop();
    m_stallWatch.emplace();
    const std::stop_source source = *m_stallWatch;
    QPointer<PublishViewModel> self(this);
    const bool waited = co_await m_services.Sleep(StallDelay, source.get_token());
    if (!self || !waited || source.stop_requested() || IsSignedIn())
        co_return;
    SetIsManualSignInVisible(true);
    SetAccountStatus(StalledText);
}

QCoro::Task<void> PublishViewModel::AwaitLoopbackAsync(QFuture<SignInOutcome> completion) {
    QPointer<PublishViewModel> self(this);
    const SignInOutcome outcome = co_await completion;
    if (!self)
        co_return;
    // Signed in by another route meanwhile: this listener's failure or time-out is no news.
    if (IsSignedIn() && !outcome.Success)
        co_return;
    SetAccountStatus(outcome.Message);
    if (outcome.Success)
        co_await AfterSignInAsync();
}

QCoro::Task<void> PublishViewModel::AfterSignInAsync() {
    SignInSettled();
    ActivateMainWindow();
    emit SignedIn();
    co_await LoadListsAsync();
}

void PublishViewModel::SignInSettled() {
    if (m_stallWatch) {
        m_stallWatch->request_stop();
        m_stallWatch.reset();
    }
    SetIsManualSignInVisible(false);
    SetSignInUrl(QString());
}

void PublishViewModel::ActivateMainWindow() {
    if (ActivateMainWindowHook)
        ActivateMainWindowHook();
}

QCoro::Task<void> PublishViewModel::CompleteSignInAsync() {
    QPointer<PublishViewModel> self(this);
    co_await WhenStartedAsync();
    const SignInOutcome outcome = co_await m_auth->CompleteLoginAsync(m_callbackUrl);
    if (!self)
        co_return;
    SetAccountStatus(outcome.Message);
    // A refused link is not kept either: the user pastes a fresh one.
    SetCallbackUrl(QString());
    if (!outcome.Success)
        co_return;
    SignInSettled();
    co_await ValidateAndLoadAsync();
}

QCoro::Task<void> PublishViewModel::UseTokenAsync() {
    QPointer<PublishViewModel> self(this);
    co_await WhenStartedAsync();
    const SignInOutcome outcome = co_await m_auth->UseApiTokenAsync(m_apiTokenInput);
    if (!self)
        co_return;
    SetAccountStatus(outcome.Message);
    // A refused token stays in its box, to be corrected.
    if (!outcome.Success)
        co_return;
    SetApiTokenInput(QString());
    SignInSettled();
    co_await LoadListsAsync();
}

QCoro::Task<void> PublishViewModel::SignOutAsync() {
    QPointer<PublishViewModel> self(this);
    co_await WhenStartedAsync();
    co_await m_auth->SignOutAsync();
    if (!self)
        co_return;
    SetAccountStatus(SignedOutText);
    m_locations->Clear();
    m_equipments->Clear();
    m_projects->Clear();
    emit ListsChanged();
}

void PublishViewModel::ToggleManualSignIn() {
    SetIsManualSignInVisible(!m_isManualSignInVisible);
}

QCoro::Task<void> PublishViewModel::ValidateAndLoadAsync() {
    QPointer<PublishViewModel> self(this);
    const QString statusBefore = m_accountStatus;
    co_await m_auth->ValidateAsync();
    if (!self)
        co_return;
    if (!IsSignedIn()) {
        // The service rejected the token and the sign-in object signed out: the status must not go on saying
        // "Signed in as". A status that another flow changed meanwhile (a sign-out) stays.
        if (m_accountStatus == statusBefore)
            SetAccountStatus(NotSignedInText);
        co_return;
    }
    co_await LoadListsAsync();
}

QCoro::Task<void> PublishViewModel::LoadListsAsync() {
    if (!IsSignedIn())
        co_return;
    QPointer<PublishViewModel> self(this);
    // The answers belong to this sign-in: when the account is signed out or holds another token by the time
    // they are all in, they are dropped.
    const QString token = m_auth->ApiToken().value_or(QString());
    const auto locations = co_await m_client->GetLocationsAsync();
    if (!self)
        co_return;
    const auto equipments = co_await m_client->GetEquipmentsAsync();
    if (!self)
        co_return;
    const auto projects = co_await m_client->GetProjectsAsync();
    if (!self || !IsSignedIn() || m_auth->ApiToken().value_or(QString()) != token)
        co_return;

    m_locations->Reset(locations.Value);
    m_equipments->Reset(equipments.Value);
    m_projects->Reset(projects.Value);

    const QString listError = !locations.Ok() ? locations.Error : equipments.Error;
    QString line = QStringLiteral("lists loaded: ") + QString::number(m_locations->Count()) +
                   QStringLiteral(" locations, ") + QString::number(m_equipments->Count()) +
                   QStringLiteral(" equipment, ") + QString::number(m_projects->Count()) + QStringLiteral(" projects");
    if (!listError.isEmpty())
        line += QStringLiteral(" - error: ") + listError;
    if (!projects.Ok())
        line += QStringLiteral(" - projects: ") + projects.Error;
    SyncLog::Write(line);

    const QString user = m_auth->Username().value_or(QString());
    if (!listError.isEmpty())
        SetAccountStatus(QStringLiteral("Signed in as ") + user + QStringLiteral(", but the lists failed: ") +
                         listError);
    else {
        m_countsStatus = CountsStatus();
        SetAccountStatus(m_countsStatus);
    }
    emit ListsChanged();
}

QString PublishViewModel::CountsStatus() const {
    return QStringLiteral("Signed in as ") + m_auth->Username().value_or(QString()) + QStringLiteral(". ") +
           QString::number(m_locations->Count()) + QStringLiteral(" locations, ") +
           QString::number(m_equipments->Count()) + QStringLiteral(" equipment sets.");
}

void PublishViewModel::RecountStatus() {
    // Only while the line still shows the counts of the last load: a later sign-in message or list error stays.
    if (!IsSignedIn() || m_countsStatus.isEmpty() || m_accountStatus != m_countsStatus)
        return;
    m_countsStatus = CountsStatus();
    SetAccountStatus(m_countsStatus);
}

void PublishViewModel::SetFrames(std::vector<std::shared_ptr<FrameRow>> rows) {
    m_lights->Reset(std::move(rows));
}

} // namespace vantorel
