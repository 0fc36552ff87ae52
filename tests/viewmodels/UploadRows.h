#pragma once

// Upload-tab rows made straight from a synthetic night, with a chosen location and equipment or none, for tests
// of what reads the Upload tab (the guide, the preview).

#include "sessions/BatchGroupBuilder.h"
#include "sessions/ServiceRecords.h"
#include "tests/viewmodels/BatchTestNight.h"
#include "viewmodels/BatchGroupRow.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantorel::testing {

inline const Location UploadSite{100, QStringLiteral("Backyard"), std::nullopt, 52.2297, 21.0122, 110};

inline Equipment UploadRig() {
    Equipment rig;
    rig.Id = 21;
    rig.Telescope = QStringLiteral("Esprit 100");
    rig.Camera = QStringLiteral("ZWO ASI2600MM Pro");
    return rig;
}

// One ticked row of `count` frames of `target` (with a position), one minute apart after the night's earlier
// frames.
inline BatchGroupRowPtr UploadRow(TestNight& night, const std::string& target, int count, bool location,
                                  bool equipment, const HeaderEntries& extra = {}) {
    const std::size_t first = night.Rows().size();
    night.AddMany(count, target, RigA + Backyard + Sky(target, "05 35 17", "-05 23 28") + extra,
                  static_cast<int>(first));
    QList<FrameRow*> frames;
    for (std::size_t i = first; i < night.Rows().size(); ++i)
        frames << night.Rows()[i].get();
    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(frames);
    EXPECT_EQ(groups.size(), 1);
    auto row = BatchGroupRow::Make(groups.front(), {UploadSite}, {UploadRig()});
    row->SetSelectedLocation(location ? std::optional<Location>(UploadSite) : std::nullopt);
    row->SetSelectedEquipment(equipment ? std::optional<Equipment>(UploadRig()) : std::nullopt);
    row->SetIsIncluded(true);
    return row;
}

} // namespace vantorel::testing
