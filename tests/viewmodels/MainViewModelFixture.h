#pragma once

#include "tests/viewmodels/FakeScan.h"
#include "tests/viewmodels/ViewModelTestSupport.h"
#include "viewmodels/MainViewModel.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QString>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

// A main view model over a faked scan, with a folder under the test's home ("night" unless the test names another)
// to put its frames in. The view model is made on first use of Vm() and taken down before the home goes: the fake's
// gate is opened and the scan workers stopped first, so no worker is left holding a frame, then the model testers go,
// then the view model.
class MainViewModelFixture : public ViewModelTest {
protected:
    explicit MainViewModelFixture(std::string folderName = "night") : m_folderName(std::move(folderName)) {}

    void SetUp() override {
        ViewModelTest::SetUp();
        m_folder = Home().Root() / m_folderName;
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override {
        EndViewModel();
        ViewModelTest::TearDown();
    }

    // The fixture's view model, made on first use.
    MainViewModel& Vm() {
        if (!m_vm) {
            m_vm = std::make_unique<MainViewModel>(Services(), nullptr);
            Built(*m_vm);
        }
        return *m_vm;
    }
    // A view model of the test's own over the same fake, gone when the test lets it go.
    std::unique_ptr<MainViewModel> Make() { return std::make_unique<MainViewModel>(Services(), nullptr); }

    // What the fixture's view model is built over.
    virtual ScanServices Services() { return m_fake.Services(); }
    // Called once the fixture's view model is made, before the test first sees it.
    virtual void Built(MainViewModel&) {}

    // Checks the models as they change, until the fixture's view model goes (they go before it).
    void CheckModels(std::initializer_list<QAbstractItemModel*> models) {
        for (QAbstractItemModel* model : models)
            m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

    // Frees every held frame, stops the scan workers and lets the view model go; a fixture whose own tear-down must
    // follow the view model's end calls it first (calling it again does nothing more).
    void EndViewModel() {
        m_fake.OpenGate();
        if (m_vm)
            m_vm->StopScanWorkers();
        m_testers.clear();
        m_vm.reset();
    }

    std::string Frame(const std::string& name) const { return (m_folder / name).string(); }
    QString Folder() const { return QString::fromStdString(m_folder.string()); }

    FakeScan m_fake;
    std::filesystem::path m_folder;
    std::unique_ptr<MainViewModel> m_vm;

private:
    std::string m_folderName;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};

} // namespace vantorel::testing
