/*
 * Runs a BatchViewModel over synthetic frames and an account held in memory. A test sets up
 * Account and Night, calls Make to build the view model, then Hand to pass it the frames, and
 * reads the resulting rows through the lookup helpers. The account is reached through callbacks,
 * so later changes to it are seen at the next call.
 */
#pragma once

#include "BatchTestNight.h"
#include "ViewModelTestSupport.h"
#include "state/AppSettings.h"
#include "viewmodels/BatchViewModel.h"

#include <QAbstractItemModelTester>

#include <memory>

namespace vantorel::testing {

// An account held in memory: what the Upload tab reads of the account view model.
struct FakeAccount {
    bool SignedIn = true;
    QList<Location> Locations;
    QList<Equipment> Equipments;
    QList<Project> Projects;

    // The callbacks capture this account by pointer, so it must stay in place and outlive whatever
    // holds the services. Signed out, the lists read as empty even when they are filled.
    BatchServices Services() {
        BatchServices services;
        services.IsSignedIn = [this] { return SignedIn; };
        services.Locations = [this] { return SignedIn ? Locations : QList<Location>(); };
        services.Equipments = [this] { return SignedIn ? Equipments : QList<Equipment>(); };
        services.Projects = [this] { return SignedIn ? Projects : QList<Project>(); };
        services.Labels = [] { return QString(); };
        services.ApiToken = [] { return QString(); };
        services.Username = [] { return QString(); };
        services.BaseUrl = [] { return QStringLiteral("http://127.0.0.1:1"); };
        return services;
    }
};

inline const Location Near = MakeLocation(1, QStringLiteral("Backyard"), 52.23, 21.01);
inline const Location Far = MakeLocation(2, QStringLiteral("Dark site"), 40.0, -3.0);

inline Equipment Esprit() {
    Equipment e = MakeEquipment(11, QStringLiteral("Esprit rig"));
    e.Telescope = QStringLiteral("Esprit 100");
    e.Camera = QStringLiteral("ZWO ASI2600MM Pro");
    e.FocalLength = 550;
    e.PixelSize = 3.76;
    return e;
}
inline const Equipment Spare = MakeEquipment(12, QStringLiteral("Spare rig"));

// An Upload tab over a synthetic night and an in-memory account, its models checked as they change.
class BatchViewModelTest : public ViewModelTest {
protected:
    // The model testers need the view model's models, so it is built first. A broken model
    // contract then aborts the test run.
    void Make() {
        Vm = std::make_unique<BatchViewModel>(Account.Services(), AppSettings::Current());
        GroupsTester = std::make_unique<QAbstractItemModelTester>(
            Vm->Groups(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        ChoicesTester = std::make_unique<QAbstractItemModelTester>(
            Vm->ProjectChoices(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void Hand() { Vm->SetFrames(Night.Rows()); }
    BatchGroupRow& Row(int i) const { return *Vm->Groups()->Rows().at(static_cast<std::size_t>(i)); }
    BatchGroupRowPtr Shared(int i) const { return Vm->Groups()->Rows().at(static_cast<std::size_t>(i)); }
    // The row of a catalogue target, as grouping spells it ("M 31" is grouped as "M31").
    BatchGroupRow* RowOf(QString target) const {
        target.remove(QLatin1Char(' '));
        for (const auto& row : Vm->Groups()->Rows())
            if (row->GroupedTarget() == target)
                return row.get();
        // No match gives null, so check the result before using it.
        return nullptr;
    }

    // Declared before Vm so that it is destroyed after it, because the services in Vm point back
    // here.
    FakeAccount Account;
    TestNight Night;
    std::unique_ptr<BatchViewModel> Vm;
    std::unique_ptr<QAbstractItemModelTester> GroupsTester;
    std::unique_ptr<QAbstractItemModelTester> ChoicesTester;
};

} // namespace vantorel::testing
