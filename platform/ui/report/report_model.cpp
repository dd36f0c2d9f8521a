/*
 * Lookups over the report's plain data: objects and bands by name, bands by kind, and band kinds
 * to and from their names through one shared table.
 */
#include "platform/ui/report/report_model.h"

#include <array>
#include <utility>

namespace platform {

namespace {

// Both conversions read this table, so a new kind needs an entry here or its name comes out empty.
constexpr std::array<std::pair<TReportBandKind, const char*>, 6> kBandKindNames{{
    {TReportBandKind::ReportTitle, "ReportTitle"},
    {TReportBandKind::PageHeader, "PageHeader"},
    {TReportBandKind::PageFooter, "PageFooter"},
    {TReportBandKind::MasterData, "MasterData"},
    {TReportBandKind::DetailData, "DetailData"},
    {TReportBandKind::Child, "Child"},
}};

}  // namespace

// Matches case exactly. The pointer refers into Objects and goes stale when that vector
// reallocates.
TReportObject* TReportBand::FindObject(const QString& ObjectName) {
    for (TReportObject& object : Objects) {
        if (object.Name == ObjectName) return &object;
    }
    return nullptr;
}

TReportBand* TReportPage::FindBand(const QString& BandName) {
    for (TReportBand& band : Bands) {
        if (band.Name == BandName) return &band;
    }
    return nullptr;
}

const TReportBand* TReportPage::FindBand(const QString& BandName) const {
    // The non-const search changes nothing, so the cast merely shares its loop.
    return const_cast<TReportPage*>(this)->FindBand(BandName);
}

const TReportBand* TReportPage::BandOfKind(TReportBandKind Kind) const {
    for (const TReportBand& band : Bands) {
        if (band.Kind == Kind) return &band;
    }
    return nullptr;
}

const char* BandKindName(TReportBandKind Kind) {
    for (const auto& [kind, name] : kBandKindNames) {
        if (kind == Kind) return name;
    }
    return "";
}

// Kind is written only on a match; "masterdata" returns false and leaves it unchanged.
bool BandKindFromName(const QString& Name, TReportBandKind& Kind) {
    for (const auto& [kind, name] : kBandKindNames) {
        if (Name == QLatin1String(name)) {
            Kind = kind;
            return true;
        }
    }
    return false;
}

}  // namespace platform
