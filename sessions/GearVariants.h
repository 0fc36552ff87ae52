#pragma once

// The rig variants among the frames of one session: frames of the same rig (GearSignature::SameRig) are counted
// together under the most detailed signature seen among them.

#include "common/DateTime.h"
#include "sessions/GearSignature.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace vantorel {

struct GearVariant {
    std::int32_t Count = 0;  // frames assigned to this variant
    GearSignature Signature; // the most detailed signature seen among them
    DateTime First;          // earliest frame time
    DateTime Last;           // latest frame time
};

namespace GearVariants {

// One point each for a named telescope, a named camera, a focal length, a pixel size and a width.
int GearDetail(const GearSignature& signature);

namespace detail {
// Whether a frame's signature g should replace the variant's current signature: it is more detailed, or equally
// detailed with a smaller binning.
bool Replaces(const GearSignature& g, const GearSignature& current);
} // namespace detail

// "12× Newton 800mm Cam, 3× unknown gear": each variant's count, "×", a blank and its description.
QString Describe(const QList<GearVariant>& variants);

// Groups items into rig variants, in the order given: each item joins the first variant whose signature is the
// same rig as its own (the variant's signature compared with the item's), else starts a new one. The variants come
// back largest first; equal counts keep the order in which they were first seen.
template <typename Items, typename SignatureOf, typename TimeOf>
QList<GearVariant> Compute(const Items& items, SignatureOf signatureOf, TimeOf timeOf) {
    QList<GearVariant> variants;
    for (const auto& item : items) {
        const GearSignature g = signatureOf(item);
        const DateTime t = timeOf(item);
        auto found = std::find_if(variants.begin(), variants.end(),
                                  [&](const GearVariant& v) { return v.Signature.SameRig(g); });
        if (found == variants.end()) {
            variants.push_back(GearVariant{1, g, t, t});
            continue;
        }
        ++found->Count;
        if (detail::Replaces(g, found->Signature))
            found->Signature = g;
        if (t.Ticks() < found->First.Ticks())
            found->First = t;
        if (t.Ticks() > found->Last.Ticks())
            found->Last = t;
    }
    std::stable_sort(variants.begin(), variants.end(),
                     [](const GearVariant& a, const GearVariant& b) { return a.Count > b.Count; });
    return variants;
}

} // namespace GearVariants

} // namespace vantorel
