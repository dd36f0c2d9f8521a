// Report templates (".fr3" files): the report's pages, bands, objects and
// script in our own XML form. The layout of the form is described in
// report_template.md beside this file.
#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/ui/report/report_model.h"

namespace platform {

struct TReportTemplate {
    std::vector<TReportPage> Pages;
    QString Script;
    // Data set user names the template's bands and pictures refer to.
    std::vector<QString> DataSetNames;
};

QByteArray WriteReportTemplate(const TReportTemplate& Template);
// Raises EReportError for text that is not a report template.
TReportTemplate ReadReportTemplate(const QByteArray& Xml);

}  // namespace platform
