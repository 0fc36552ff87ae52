// The new-location dialog of the Upload tab: prefilled from the sessions' header values, a place-name look-up,
// coordinates typed as decimal degrees or degrees, minutes and seconds, and the creation of the location (at a
// 0, 0 placeholder after a warning when no coordinates are known), assigned to the rows it was opened for.
#include "viewmodels/BatchViewModel.h"

#include "common/Numeric.h"
#include "common/QtText.h"
#include "sessions/BatchEquipmentMatch.h"
#include "viewmodels/DisplayFormat.h"
#include "viewmodels/UiFailures.h"

#include <QLocale>
#include <QPointer>

#include <cmath>

namespace vantorel {

namespace {

// Runs the dialog as a form held in the view model's properties: OpenNewLocation fills it,
// LookUpAsync can replace its coordinates, and CreateNewLocationAsync checks it, calls the service
// and assigns the result. The last two suspend while a service answers, and the user may cancel,
// reopen the form or close the view model meanwhile. Two guards cover this: a QPointer tested
// after each await, and m_newLocationOpening, a counter raised at every opening, which tells
// whether an answer still belongs to the form on screen. LocationWork keeps the busy state in step
// with the running work.
const QString NotSignedIn = QStringLiteral("Sign in to Vantorel first.");
const QString NoCoordinatesSentence =
    QStringLiteral(" The frames carry no site coordinates: type a place name and Find, or enter them.");
const QString LatitudeError =
    QStringLiteral("Latitude: decimal degrees (\u221290 to 90) or D M S, e.g. -23.25 or 23 15 00 S.");
const QString LongitudeError =
    QStringLiteral("Longitude: decimal degrees (\u2212180 to 180) or D M S, e.g. 16.36 or 16 21 36 E.");
const QString ElevationError = QStringLiteral("Elevation: metres, e.g. 1350 - or leave it empty.");
const QString PlaceholderDescription =
    QStringLiteral("Coordinates unknown (placeholder 0, 0) - set the real position on the website");
const QString AppDescription = QStringLiteral("Created in the Vantorel app");

// Coordinates as the form shows them: up to five decimals with a decimal point in every culture, so that they
// read back as angles wherever the program runs.
QString InvariantDegrees(double value) {
    return DisplayFormat::Decimals(value, 5, QLocale::c());
}

// A finite number in the invariant form (blanks around it, a sign, a decimal point, an exponent); none for
// anything else, including "NaN", "Infinity" and values beyond the double range.
std::optional<double> FiniteNumber(const QString& text) {
    // The finite test is separate because a parser may accept the words for NaN and infinity; such
    // a value would slip through comparisons such as the "less than 0" test in ParseAngle.
    const std::optional<double> value = ParseDouble(ToUtf8(text));
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// Blank, colon, degree sign, and straight or typographic minute and second marks. The comma is
// left out because ParseAngle reads it as a decimal mark.
bool IsAngleSeparator(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char(':') || c == QChar(0x00B0) || c == QLatin1Char('\'') ||
           c == QLatin1Char('"') || c == QChar(0x2032) || c == QChar(0x2033);
}

// IsCreatingLocation holds while one of these lives, however the work ends.
class LocationWork {
public:
    // The owner is held through a QPointer, since this object can live across an await during
    // which the view model is destroyed.
    explicit LocationWork(QPointer<BatchViewModel> owner) : m_owner(std::move(owner)) {
        if (m_owner)
            m_owner->AddLocationWork(+1);
    }
    // Takes back the constructor's step on every way out of the scope, early returns and
    // exceptions included, and does nothing when the owner is gone.
    ~LocationWork() {
        if (m_owner)
            m_owner->AddLocationWork(-1);
    }
    // A copy would subtract a second time without having added, so copying is ruled out.
    LocationWork(const LocationWork&) = delete;
    LocationWork& operator=(const LocationWork&) = delete;

private:
    QPointer<BatchViewModel> m_owner;
};

QString Plural(qsizetype n) {
    return n == 1 ? QString() : QStringLiteral("s");
}

} // namespace

// ---- properties ----

void BatchViewModel::SetIsNewLocationVisible(bool value) {
    SetProperty(m_isNewLocationVisible, value, &BatchViewModel::isNewLocationVisibleChanged, "IsNewLocationVisible");
}

void BatchViewModel::SetNewLocationName(const QString& value) {
    SetProperty(m_newLocationName, value, &BatchViewModel::newLocationNameChanged, "NewLocationName");
}

void BatchViewModel::SetNewLocationLatitude(const QString& value) {
    SetProperty(m_newLocationLatitude, value, &BatchViewModel::newLocationLatitudeChanged, "NewLocationLatitude");
}

void BatchViewModel::SetNewLocationLongitude(const QString& value) {
    SetProperty(m_newLocationLongitude, value, &BatchViewModel::newLocationLongitudeChanged, "NewLocationLongitude");
}

void BatchViewModel::SetNewLocationElevation(const QString& value) {
    SetProperty(m_newLocationElevation, value, &BatchViewModel::newLocationElevationChanged, "NewLocationElevation");
}

void BatchViewModel::SetNewLocationFor(const QString& value) {
    SetProperty(m_newLocationFor, value, &BatchViewModel::newLocationForChanged, "NewLocationFor");
}

void BatchViewModel::SetNewLocationFound(const QString& value) {
    SetProperty(m_newLocationFound, value, &BatchViewModel::newLocationFoundChanged, "NewLocationFound");
}

void BatchViewModel::SetNewLocationError(const QString& value) {
    SetProperty(m_newLocationError, value, &BatchViewModel::newLocationErrorChanged, "NewLocationError");
}

void BatchViewModel::SetCanAlsoCreateEquipment(bool value) {
    SetProperty(m_canAlsoCreateEquipment, value, &BatchViewModel::canAlsoCreateEquipmentChanged,
                "CanAlsoCreateEquipment");
}

void BatchViewModel::SetNewLocationAlsoEquipment(bool value) {
    SetProperty(m_newLocationAlsoEquipment, value, &BatchViewModel::newLocationAlsoEquipmentChanged,
                "NewLocationAlsoEquipment");
}

void BatchViewModel::SetNewLocationEquipmentText(const QString& value) {
    SetProperty(m_newLocationEquipmentText, value, &BatchViewModel::newLocationEquipmentTextChanged,
                "NewLocationEquipmentText");
}

// Counts running work instead of keeping a flag, so a look-up and a creation may overlap. The
// change is announced only when the busy state really flips: a second piece of work starting or
// ending beside the first stays silent.
void BatchViewModel::AddLocationWork(int delta) {
    const bool before = IsCreatingLocation();
    m_busyWithLocation += delta;
    if (IsCreatingLocation() != before)
        Announce(&BatchViewModel::isCreatingLocationChanged, "IsCreatingLocation");
}

// ---- commands ----

Command* BatchViewModel::NewLocationForSelectionCommand() {
    // Built on the first request and returned again afterwards; the other commands here follow the
    // same pattern. An empty selection is allowed: the location is then created without being
    // assigned to a row.
    if (!m_newLocationForSelectionCommand)
        m_newLocationForSelectionCommand = new RelayCommand(
            [this] {
                const std::vector<BatchGroupRowPtr> rows = SelectedRows();
                OpenNewLocation(rows);
            },
            {}, this);
    return m_newLocationForSelectionCommand;
}

Command* BatchViewModel::FindNewLocationCommand() {
    if (!m_findNewLocationCommand)
        m_findNewLocationCommand = new AsyncCommand([this] { return FindNewLocationAsync(); }, this);
    return m_findNewLocationCommand;
}

Command* BatchViewModel::CreateNewLocationCommand() {
    if (!m_createNewLocationCommand)
        m_createNewLocationCommand = new AsyncCommand([this] { return CreateNewLocationAsync(); }, this);
    return m_createNewLocationCommand;
}

Command* BatchViewModel::CancelNewLocationCommand() {
    if (!m_cancelNewLocationCommand)
        m_cancelNewLocationCommand = new RelayCommand([this] { CancelNewLocation(); }, {}, this);
    return m_cancelNewLocationCommand;
}

// Only hides the form. A look-up or creation already running goes on, and a creation still assigns
// its location to the rows it was started for.
void BatchViewModel::CancelNewLocation() {
    SetIsNewLocationVisible(false);
}

// ---- opening ----

void BatchViewModel::OpenNewLocation(const std::vector<BatchGroupRowPtr>& rows) {
    if (!m_services.ApiToken || m_services.ApiToken().isEmpty()) {
        SetUploadStatus(NotSignedIn);
        return;
    }
    // From here on, answers still under way for an earlier form no longer match the counter. The
    // sign-in check comes first, so a refused opening leaves the earlier form and its pending
    // answers valid.
    ++m_newLocationOpening;
    m_newLocationRows = rows;

    // Each is the first row that can supply its part, so the name, the coordinates and the
    // equipment may come from three different rows. Latitude, longitude and elevation are all read
    // from the same one, which keeps a position from being mixed out of two sites.
    BatchGroupRowPtr coordsRow, nameRow, equipmentRow;
    qint64 frames = 0;
    for (const auto& row : rows) {
        const BatchGroup& session = *row->Group();
        frames += row->FrameCount();
        if (!coordsRow && BatchEquipmentMatch::LocationReported(session.Latitude, session.Longitude))
            coordsRow = row;
        const QString site = session.LocationNameOrCoords();
        // Names starting with "Auto:" and the text "Imported location" are not offered as a name;
        // the field then stays empty for the user to fill.
        if (!nameRow && !site.startsWith(QStringLiteral("Auto:")) && site != QStringLiteral("Imported location"))
            nameRow = row;
        if (!equipmentRow && row->NeedsEquipmentCreate())
            equipmentRow = row;
    }

    SetNewLocationName(nameRow ? nameRow->Group()->LocationNameOrCoords() : QString());
    SetNewLocationLatitude(coordsRow ? InvariantDegrees(coordsRow->Group()->Latitude) : QString());
    SetNewLocationLongitude(coordsRow ? InvariantDegrees(coordsRow->Group()->Longitude) : QString());
    // An elevation of 0 is shown as an empty field. CreateNewLocationAsync reads an empty field as
    // 0 again, so the value sent is the same.
    SetNewLocationElevation(coordsRow && coordsRow->Group()->Elevation != 0
                                ? DisplayFormat::Decimals(coordsRow->Group()->Elevation, 0, QLocale::c())
                                : QString());
    SetNewLocationError(QString());
    SetNewLocationFound(QString());
    // A warning given in an earlier form must not count as the first press in this one.
    m_pendingPlaceholderName.reset();

    QString forText;
    if (rows.empty()) {
        forText = QStringLiteral("It will be added to your account; pick it on any row afterwards.");
    } else if (rows.size() == 1) {
        forText = QStringLiteral("For ") + rows.front()->Group()->Target + QStringLiteral(" (") +
                  DisplayFormat::Count(frames) + QStringLiteral(" frames).") +
                  (coordsRow ? QStringLiteral(" Coordinates from the frames' headers.") : NoCoordinatesSentence);
    } else {
        forText = QStringLiteral("For the ") + DisplayFormat::Count(static_cast<long long>(rows.size())) +
                  QStringLiteral(" selected rows (") + DisplayFormat::Count(frames) + QStringLiteral(" frames).") +
                  (coordsRow ? QString() : NoCoordinatesSentence);
    }
    SetNewLocationFor(forText);

    // The first flag says whether the option applies at all, the second is the user's choice,
    // which starts switched on whenever it applies.
    SetCanAlsoCreateEquipment(equipmentRow != nullptr);
    SetNewLocationAlsoEquipment(equipmentRow != nullptr);
    SetNewLocationEquipmentText(equipmentRow ? QStringLiteral("Also create equipment \"") +
                                                   equipmentRow->ProposedEquipment().Name.value_or(QString()) +
                                                   QStringLiteral("\"")
                                             : QString());
    // Shown last, when every field already holds its new value.
    SetIsNewLocationVisible(true);
}

// ---- angles ----

std::optional<double> BatchViewModel::ParseAngle(const QString& text, double limit) {
    QString s = text.trimmed().toUpper();
    if (s.isEmpty())
        return std::nullopt;
    // The sign is read before the marks are cut off. A minus and a southern or western letter do
    // not cancel each other: "-23.25 S" is -23.25, the same as "23.25 S".
    const bool negative =
        s.startsWith(QLatin1Char('-')) || s.endsWith(QLatin1Char('S')) || s.endsWith(QLatin1Char('W'));
    qsizetype start = 0;
    while (start < s.size() && (s[start] == QLatin1Char('-') || s[start] == QLatin1Char('+')))
        ++start;
    qsizetype end = s.size();
    while (end > start && (s[end - 1] == QLatin1Char('N') || s[end - 1] == QLatin1Char('S') ||
                           s[end - 1] == QLatin1Char('E') || s[end - 1] == QLatin1Char('W')))
        --end;
    s = s.mid(start, end - start).trimmed();

    QStringList pieces;
    QString piece;
    for (const QChar c : s) {
        if (IsAngleSeparator(c)) {
            // Neighbouring separators, as in a degree sign followed by a blank, would otherwise
            // yield empty pieces that fail as numbers.
            if (!piece.isEmpty())
                pieces.append(piece);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    if (pieces.isEmpty() || pieces.size() > 3)
        return std::nullopt;

    // Each further piece weighs a sixtieth of the one before. "16 21 36 E" gives 16 + 21/60 +
    // 36/3600 = 16.36, and "23 15 00 S" gives 23.25, turned negative at the end.
    double value = 0;
    double weight = 1;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString number = pieces[i];
        // Accepts a decimal comma, so "16,36" reads as 16.36.
        number.replace(QLatin1Char(','), QLatin1Char('.'));
        const std::optional<double> part = FiniteNumber(number);
        // The sign was taken off in front, so a minus inside a piece is an error. Minutes and
        // seconds must stay below 60; the first piece is bounded only by the limit below.
        if (!part || *part < 0 || (i > 0 && *part >= 60))
            return std::nullopt;
        value += weight * *part;
        weight /= 60;
    }
    // A NaN or an infinity never passes: only a finite angle within the limit does.
    if (!std::isfinite(value) || !(value <= limit))
        return std::nullopt;
    // The limit was tested on the unsigned size, so it holds for both directions.
    return negative ? -value : value;
}

// ---- look-up ----

QCoro::Task<void> BatchViewModel::FindNewLocationAsync() {
    // The command needs a task without a result, so the found or not found answer is dropped here;
    // the form's texts already tell the user.
    QCoro::Task<bool> lookingUp = LookUpAsync();
    co_await std::move(lookingUp);
}

// Returns true only when a place was found and its coordinates were written to the form. The
// elevation is left alone in every case.
QCoro::Task<bool> BatchViewModel::LookUpAsync() {
    const QString query = m_newLocationName.trimmed();
    if (query.isEmpty()) {
        SetNewLocationError(QStringLiteral("Type a place name to look up."));
        co_return false;
    }
    SetNewLocationError(QString());
    SetNewLocationFound(QStringLiteral("Looking up…"));

    QPointer<BatchViewModel> self(this);
    const quint64 opening = m_newLocationOpening;
    // A copy, so that the function object outlives the view model if that is destroyed during the
    // await.
    const auto find = m_services.FindPlaceAsync;
    PlaceLookupResult place;
    {
        // The inner block ends the busy state as soon as the answer is in, before the form's
        // fields change.
        LocationWork busy(self);
        if (find) {
            QCoro::Task<PlaceLookupResult> finding = find(query);
            place = co_await std::move(finding);
        }
    }
    if (!self)
        co_return false;
    // A look-up that ends after the dialog was opened again belongs to the earlier form: it writes nothing.
    if (opening != m_newLocationOpening)
        co_return false;
    // Coordinates that are already in the form stay as they are when nothing is found.
    if (!place.Found) {
        SetNewLocationFound(QStringLiteral("No town or village called \"") + query +
                            QStringLiteral("\" found. Enter coordinates, or Create to save it without them (0, 0) "
                                           "and set them on the website later."));
        co_return false;
    }
    SetNewLocationLatitude(InvariantDegrees(place.Latitude));
    SetNewLocationLongitude(InvariantDegrees(place.Longitude));
    SetNewLocationFound(QStringLiteral("Found: ") + place.DisplayName.value_or(QString()) +
                        QStringLiteral(". Check it is the right place before you Create."));
    co_return true;
}

// ---- creation ----

QCoro::Task<void> BatchViewModel::CreateNewLocationAsync() {
    const QString name = m_newLocationName.trimmed();
    if (name.isEmpty()) {
        SetNewLocationError(QStringLiteral("Give the location a name."));
        co_return;
    }
    // Both fields must be blank to count as having no coordinates. With just one filled in, the
    // blank one fails in ParseAngle and the user gets its error message.
    const bool noCoordinates = m_newLocationLatitude.trimmed().isEmpty() && m_newLocationLongitude.trimmed().isEmpty();
    // The second press counts only for the name that was warned about. Changing the name from
    // "Hilltop" to "Valley" in between brings the warning again.
    const bool placeholder = noCoordinates && m_pendingPlaceholderName == name;
    if (noCoordinates && !placeholder) {
        // The first press without coordinates only warns; the same name pressed again is saved at 0, 0.
        m_pendingPlaceholderName = name;
        SetNewLocationFound(QStringLiteral("No coordinates yet. Press Find to look the place name up, enter them, or "
                                           "press Create again to save it at 0, 0 and set the real position on "
                                           "the website later."));
        co_return;
    }

    double latitude = 0;
    double longitude = 0;
    if (!placeholder) {
        const std::optional<double> lat = ParseAngle(m_newLocationLatitude, 90);
        if (!lat) {
            SetNewLocationError(LatitudeError);
            co_return;
        }
        const std::optional<double> lon = ParseAngle(m_newLocationLongitude, 180);
        if (!lon) {
            SetNewLocationError(LongitudeError);
            co_return;
        }
        latitude = *lat;
        longitude = *lon;
    }
    // A blank elevation is sent as 0; text that is not a finite number stops the creation.
    double elevation = 0;
    if (!m_newLocationElevation.trimmed().isEmpty()) {
        const std::optional<double> metres = FiniteNumber(m_newLocationElevation);
        if (!metres) {
            SetNewLocationError(ElevationError);
            co_return;
        }
        elevation = *metres;
    }

    // What this creation is for is fixed now: the dialog may be cancelled and opened for other rows while the
    // service answers, and those rows must not receive this location.
    const std::vector<BatchGroupRowPtr> rows = m_newLocationRows;
    const bool alsoEquipment = m_newLocationAlsoEquipment;
    // Compared after the await to decide where an error is shown and whether the visible dialog is
    // this one to close.
    const quint64 opening = m_newLocationOpening;

    QPointer<BatchViewModel> self(this);
    // Made only after the input checks, so a rejected form never turns busy. It lives to the end
    // of the coroutine and so also covers the equipment creation further down.
    LocationWork busy(self);
    SetNewLocationError(QString());

    CreateLocationRequest request;
    request.Name = name;
    request.Description = placeholder ? PlaceholderDescription : AppDescription;
    request.Latitude = latitude;
    request.Longitude = longitude;
    request.Altitude = elevation;
    const auto create = m_services.CreateLocationAsync;
    BatchAnswer<Location> answer;
    // Without a create function the answer stays empty and takes the failure path below, with the
    // general message.
    if (create) {
        QCoro::Task<BatchAnswer<Location>> creating = create(std::move(request));
        answer = co_await std::move(creating);
    }
    // Must come before any member is used, since the view model may have been destroyed during the
    // await. The location may then exist on the service without being assigned to a row.
    if (!self)
        co_return;
    if (!answer.first) {
        const QString error = answer.second.value_or(QStringLiteral("The location was not created."));
        // The error belongs to the form it was made from.
        if (opening == m_newLocationOpening)
            SetNewLocationError(error);
        else
            SetUploadStatus(error);
        co_return;
    }

    const Location created = *answer.first;
    // Handed over before RefreshRowLists asks for the account's locations again.
    if (m_services.AddLocation)
        m_services.AddLocation(created);
    for (const auto& row : rows) {
        // The pending creation is cleared along with the assignment, so that the row does not ask
        // for a location it now has.
        row->Group()->NeedsLocationCreate = false;
        row->SetSelectedLocation(created);
    }
    // Closes only the form this creation came from; one opened since then stays up.
    if (opening == m_newLocationOpening)
        SetIsNewLocationVisible(false);
    if (alsoEquipment) {
        // The rows are gathered first because each CreateRecordsAsync call refreshes and rematches
        // the rows while this loop is suspended. That method tests the need again itself, so a row
        // whose need has ended by then creates nothing.
        std::vector<BatchGroupRowPtr> needing;
        for (const auto& row : rows)
            if (row->NeedsEquipmentCreate())
                needing.push_back(row);
        for (const auto& row : needing) {
            QCoro::Task<void> creatingEquipment = CreateRecordsAsync(row);
            co_await std::move(creatingEquipment);
            // Each call awaits the service, so the view model has to be checked again after every
            // row and not just once.
            if (!self)
                co_return;
        }
    }
    // CreateRecordsAsync ends with these two calls as well; here they also serve a creation
    // without equipment.
    RefreshRowLists();
    Rematch();

    // Reports the location alone, for example: Created location "Hilltop" and assigned it to 3
    // rows. A failed equipment creation shows in the status of its own row, set by
    // CreateRecordsAsync.
    QString status = QStringLiteral("Created location \"") + created.Name + QStringLiteral("\"");
    if (!rows.empty())
        status += QStringLiteral(" and assigned it to ") + DisplayFormat::Count(static_cast<long long>(rows.size())) +
                  QStringLiteral(" row") + Plural(rows.size()) + QStringLiteral(".");
    else
        status += QStringLiteral(".");
    if (placeholder)
        status += QStringLiteral(" Its coordinates are a 0, 0 placeholder - set the real ones on the website.");
    SetUploadStatus(status);
}

} // namespace vantorel
