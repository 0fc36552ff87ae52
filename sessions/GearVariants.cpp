/*
 * Ranks rig signatures by how much they say, so that the grouping can keep the best one of each
 * variant, and writes the grouped variants as one line of text.
 */
#include "sessions/GearVariants.h"

#include <QStringList>

namespace vantorel::GearVariants {

int GearDetail(const GearSignature& signature) {
    return (GearSignature::Named(signature.Telescope) ? 1 : 0) + (GearSignature::Named(signature.Camera) ? 1 : 0) +
           (signature.FocalLength > 0 ? 1 : 0) + (signature.PixelSize > 0 ? 1 : 0) + (signature.Width > 0 ? 1 : 0);
}

bool detail::Replaces(const GearSignature& g, const GearSignature& current) {
    const int detail = GearDetail(g);
    const int currentDetail = GearDetail(current);
    if (detail != currentDetail)
        return detail > currentDetail;
    // Only a strictly smaller factor replaces, so on a tie the signature seen first stays;
    // binnings 0 and 1 both count as 1 here.
    return current.BinFactor() > g.BinFactor();
}

QString Describe(const QList<GearVariant>& variants) {
    QStringList entries;
    for (const GearVariant& variant : variants)
        entries += QString::number(variant.Count) + QStringLiteral("\u00D7 ") + variant.Signature.Describe();
    return entries.join(QStringLiteral(", "));
}

} // namespace vantorel::GearVariants
