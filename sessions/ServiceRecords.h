#pragma once

// The records exchanged with the observing-log service: the user's locations, equipment and projects, the list
// answers, the create requests and answers, the bulk-upload and filing-progress answers and the sign-in token
// exchange, plus the place-search answer. Plain values with public fields and their defaults; each declares its
// JSON keys, in declaration order, for SyncJsonContext. An absent optional value is std::nullopt, distinct from an
// empty text.

#include "common/DateTime.h"
#include "sessions/SyncJsonContext.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <tuple>

namespace vantorel {

// One of the user's observing sites.
struct Location {
    std::int64_t Id = 0;
    QString Name;
    std::optional<QString> Description;
    double Latitude = 0;  // decimal degrees
    double Longitude = 0; // decimal degrees
    double Altitude = 0;  // carried as the service sends it

    QString ToString() const { return Name; }
};

// One of the user's rigs. The units are those of the FITS header values the matching compares them with.
struct Equipment {
    std::int64_t Id = 0;
    std::optional<QString> Name;
    std::optional<QString> Telescope;
    std::optional<QString> Camera;
    std::optional<QString> Focuser;
    std::optional<QString> FilterWheel;
    std::optional<QString> Mount;
    double FocalLength = 0;  // mm
    double PixelSize = 0;    // micrometres
    double SensorWidth = 0;  // mm
    double SensorHeight = 0; // mm

    // Name when it holds more than white space; else the non-blank telescope and camera, untrimmed, joined by
    // " · "; empty when none of the three holds anything.
    QString DisplayName() const;
    QString ToString() const { return DisplayName(); }
};

// One of the user's imaging projects.
struct Project {
    std::int64_t Id = 0;
    QString Name;
    std::optional<QString> TargetName;
    std::optional<double> Ra;
    std::optional<double> Dec;
    std::optional<std::int64_t> LocationId;
    std::optional<std::int64_t> EquipmentId;
    std::optional<QString> Status;
    bool Collaboration = false;
    bool Owned = false;
    std::optional<double> TotalExposureTime;
    QList<std::int64_t> MosaicIds;
    QList<std::int64_t> PanelIds;
    std::optional<std::int64_t> FrameCount;

    bool IsMosaic() const { return !PanelIds.isEmpty(); }
    bool IsNew() const { return Id == 0; }
    // Name, followed by " (shared)" for a collaboration.
    QString ToString() const;

    // The one placeholder "+ New project" that heads a session's project choices; never sent to the service.
    // Created once; compare with it by address.
    static const Project& NewProject();
};

struct LocationListResponse {
    bool Success = false;
    QList<Location> Locations;
};

struct EquipmentListResponse {
    bool Success = false;
    QList<Equipment> Equipments;
};

struct ProjectListResponse {
    bool Success = false;
    QList<Project> Projects;
};

struct CreateLocationRequest {
    QString Name;
    QString Description;
    double Latitude = 0;  // decimal degrees
    double Longitude = 0; // decimal degrees
    double Altitude = 0;
};

struct CreateEquipmentRequest {
    std::optional<QString> Name; // left out of the JSON when absent
    QString Telescope;
    QString Camera;
    double TelescopeFocalLength = 0;   // mm
    double PixelSize = 0;              // micrometres
    std::optional<double> SensorWidth; // mm; left out of the JSON when absent
};

struct CreateLocationResponse {
    bool Success = false;
    std::optional<vantorel::Location> Location;
    std::optional<QString> Message;
};

struct CreateEquipmentResponse {
    bool Success = false;
    std::optional<vantorel::Equipment> Equipment;
    std::optional<QString> Message;
};

// One refused line of a bulk upload.
struct BulkUploadFailure {
    std::int32_t Index = 0; // position of the line within the uploaded body, as the service reports it
    std::optional<QString> Error;
    std::optional<QString> Message;
};

struct BulkUploadResponse {
    bool Success = false;
    std::optional<QString> BatchId;
    std::int32_t Received = 0;
    std::int32_t Staged = 0;
    std::int32_t Failed = 0;
    std::optional<QList<BulkUploadFailure>> Failures;
    std::optional<QString> Error;
    std::optional<QString> Message;
};

// The service's filing progress of one uploaded batch.
struct StagingProgressResponse {
    bool Success = false;
    std::optional<QString> BatchId;
    std::int64_t Total = 0;
    std::optional<QMap<QString, std::int64_t>> Counts; // keys exactly as sent
    std::optional<QString> Error;
    std::optional<QString> Message;

    // The count under "pending", "processing", "completed" and "failed" (exact keys), 0 when absent.
    std::int64_t Pending() const { return Count(QStringLiteral("pending")); }
    std::int64_t Processing() const { return Count(QStringLiteral("processing")); }
    std::int64_t Completed() const { return Count(QStringLiteral("completed")); }
    std::int64_t Failed() const { return Count(QStringLiteral("failed")); }

private:
    std::int64_t Count(const QString& key) const;
};

struct TokenExchangeRequest {
    QString Token;
    QString DeviceName = QStringLiteral("Vantorel app");
    std::optional<QString> InstallId; // written as null when absent
};

struct TokenExchangeResponse {
    std::optional<QString> ApiToken;
    std::optional<std::int64_t> UserId;
    std::optional<QString> Username;
    std::optional<QString> Email;
    std::optional<DateTime> ExpiresAt;
};

// One place of the place-search answer (a JSON array of these). The coordinates stay text as sent.
struct NominatimPlace {
    QString Lat;
    QString Lon;
    QString DisplayName;
};

template <>
struct SyncJsonFields<Location> {
    static constexpr auto Fields = std::tuple{JsonField("id", &Location::Id),
                                              JsonField("name", &Location::Name),
                                              JsonField("description", &Location::Description),
                                              JsonField("latitude", &Location::Latitude),
                                              JsonField("longitude", &Location::Longitude),
                                              JsonField("altitude", &Location::Altitude)};
};

template <>
struct SyncJsonFields<Equipment> {
    static constexpr auto Fields = std::tuple{
        JsonField("id", &Equipment::Id),
        JsonField("name", &Equipment::Name),
        JsonField("telescope", &Equipment::Telescope),
        JsonField("camera", &Equipment::Camera),
        JsonField("focuser", &Equipment::Focuser),
        JsonField("filterWheel", &Equipment::FilterWheel),
        JsonField("mount", &Equipment::Mount),
        JsonField("focalLength", &Equipment::FocalLength, SyncJsonRule::NullAsZero),
        JsonField("pixelSize", &Equipment::PixelSize, SyncJsonRule::NullAsZero),
        JsonField("sensorWidth", &Equipment::SensorWidth, SyncJsonRule::NullAsZero),
        JsonField("sensorHeight", &Equipment::SensorHeight, SyncJsonRule::NullAsZero),
    };
};

template <>
struct SyncJsonFields<Project> {
    static constexpr auto Fields = std::tuple{
        JsonField("id", &Project::Id),
        JsonField("name", &Project::Name),
        JsonField("targetName", &Project::TargetName),
        JsonField("ra", &Project::Ra),
        JsonField("dec", &Project::Dec),
        JsonField("locationId", &Project::LocationId),
        JsonField("equipmentId", &Project::EquipmentId),
        JsonField("status", &Project::Status),
        JsonField("collaboration", &Project::Collaboration),
        JsonField("owned", &Project::Owned),
        JsonField("totalExposureTime", &Project::TotalExposureTime),
        JsonField("mosaicIds", &Project::MosaicIds),
        JsonField("panelIds", &Project::PanelIds),
        JsonField("frameCount", &Project::FrameCount),
    };
};

template <>
struct SyncJsonFields<LocationListResponse> {
    static constexpr auto Fields = std::tuple{JsonField("success", &LocationListResponse::Success),
                                              JsonField("locations", &LocationListResponse::Locations)};
};

template <>
struct SyncJsonFields<EquipmentListResponse> {
    static constexpr auto Fields = std::tuple{JsonField("success", &EquipmentListResponse::Success),
                                              JsonField("equipments", &EquipmentListResponse::Equipments)};
};

template <>
struct SyncJsonFields<ProjectListResponse> {
    static constexpr auto Fields = std::tuple{JsonField("success", &ProjectListResponse::Success),
                                              JsonField("projects", &ProjectListResponse::Projects)};
};

template <>
struct SyncJsonFields<CreateLocationRequest> {
    static constexpr auto Fields = std::tuple{
        JsonField("name", &CreateLocationRequest::Name),
        JsonField("description", &CreateLocationRequest::Description),
        JsonField("latitude", &CreateLocationRequest::Latitude),
        JsonField("longitude", &CreateLocationRequest::Longitude),
        JsonField("altitude", &CreateLocationRequest::Altitude),
    };
};

template <>
struct SyncJsonFields<CreateEquipmentRequest> {
    static constexpr auto Fields = std::tuple{
        JsonField("name", &CreateEquipmentRequest::Name, SyncJsonRule::OmitWhenAbsent),
        JsonField("telescope", &CreateEquipmentRequest::Telescope),
        JsonField("camera", &CreateEquipmentRequest::Camera),
        JsonField("telescopeFocalLength", &CreateEquipmentRequest::TelescopeFocalLength),
        JsonField("pixelSize", &CreateEquipmentRequest::PixelSize),
        JsonField("sensorWidth", &CreateEquipmentRequest::SensorWidth, SyncJsonRule::OmitWhenAbsent),
    };
};

template <>
struct SyncJsonFields<CreateLocationResponse> {
    static constexpr auto Fields = std::tuple{JsonField("success", &CreateLocationResponse::Success),
                                              JsonField("location", &CreateLocationResponse::Location),
                                              JsonField("message", &CreateLocationResponse::Message)};
};

template <>
struct SyncJsonFields<CreateEquipmentResponse> {
    static constexpr auto Fields = std::tuple{JsonField("success", &CreateEquipmentResponse::Success),
                                              JsonField("equipment", &CreateEquipmentResponse::Equipment),
                                              JsonField("message", &CreateEquipmentResponse::Message)};
};

template <>
struct SyncJsonFields<BulkUploadFailure> {
    static constexpr auto Fields =
        std::tuple{JsonField("index", &BulkUploadFailure::Index), JsonField("error", &BulkUploadFailure::Error),
                   JsonField("message", &BulkUploadFailure::Message)};
};

template <>
struct SyncJsonFields<BulkUploadResponse> {
    static constexpr auto Fields = std::tuple{
        JsonField("success", &BulkUploadResponse::Success),   JsonField("batchId", &BulkUploadResponse::BatchId),
        JsonField("received", &BulkUploadResponse::Received), JsonField("staged", &BulkUploadResponse::Staged),
        JsonField("failed", &BulkUploadResponse::Failed),     JsonField("failures", &BulkUploadResponse::Failures),
        JsonField("error", &BulkUploadResponse::Error),       JsonField("message", &BulkUploadResponse::Message),
    };
};

template <>
struct SyncJsonFields<StagingProgressResponse> {
    static constexpr auto Fields = std::tuple{
        JsonField("success", &StagingProgressResponse::Success),
        JsonField("batchId", &StagingProgressResponse::BatchId),
        JsonField("total", &StagingProgressResponse::Total),
        JsonField("counts", &StagingProgressResponse::Counts),
        JsonField("error", &StagingProgressResponse::Error),
        JsonField("message", &StagingProgressResponse::Message),
    };
};

template <>
struct SyncJsonFields<TokenExchangeRequest> {
    static constexpr auto Fields = std::tuple{JsonField("token", &TokenExchangeRequest::Token),
                                              JsonField("deviceName", &TokenExchangeRequest::DeviceName),
                                              JsonField("installId", &TokenExchangeRequest::InstallId)};
};

template <>
struct SyncJsonFields<TokenExchangeResponse> {
    static constexpr auto Fields = std::tuple{
        JsonField("apiToken", &TokenExchangeResponse::ApiToken),   JsonField("userId", &TokenExchangeResponse::UserId),
        JsonField("username", &TokenExchangeResponse::Username),   JsonField("email", &TokenExchangeResponse::Email),
        JsonField("expiresAt", &TokenExchangeResponse::ExpiresAt),
    };
};

template <>
struct SyncJsonFields<NominatimPlace> {
    static constexpr auto Fields =
        std::tuple{JsonField("lat", &NominatimPlace::Lat), JsonField("lon", &NominatimPlace::Lon),
                   JsonField("display_name", &NominatimPlace::DisplayName)};
};

} // namespace vantorel
