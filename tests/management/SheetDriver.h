#pragma once

#include "management/BottomSheet.h"
#include "management/InputTextWidget.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

namespace tessarly::test {

/// What a user types into the link form, field by field.
struct LinkForm
{
    QString link;
    QString label;
    QString time;
    QString errorDuration;
    QString executionTime;
};

/// Drives the link form in the bottom sheet as a user would: finds the sheet that is open,
/// types into its fields (found by object name) and clicks its buttons. Shared by the Data
/// page tests, the end-to-end test and the screenshot makers.
class SheetDriver
{
public:
    /// The sheet open in `window`, or nullptr.
    static BottomSheet* openSheet(const QWidget& window)
    {
        for (BottomSheet* sheet : window.findChildren<BottomSheet*>()) {
            if (sheet->isOpen())
                return sheet;
        }
        return nullptr;
    }

    explicit SheetDriver(BottomSheet* sheet) : m_sheet(sheet) {}

    /// The line edit of the form field `name` ("linkField", "labelField", "timeField",
    /// "errorDurationField", "executionTimeField"), or nullptr.
    QLineEdit* field(const QString& name) const
    {
        auto* input = m_sheet->findChild<InputTextWidget*>(name);
        return input ? input->controller() : nullptr;
    }

    /// Types each text of `form` into its field with key clicks, in the form's order; false
    /// when a field is missing.
    bool type(const LinkForm& form) const
    {
        const std::pair<const char16_t*, const QString*> typed[] = {
            {u"linkField", &form.link},
            {u"labelField", &form.label},
            {u"timeField", &form.time},
            {u"errorDurationField", &form.errorDuration},
            {u"executionTimeField", &form.executionTime}};
        for (const auto& [name, text] : typed) {
            QLineEdit* line = field(QString::fromUtf16(name));
            if (!line)
                return false;
            QTest::keyClicks(line, *text);
        }
        return true;
    }

    /// Clicks the button `name` of the sheet ("simpanButton", "updateButton", "closeButton");
    /// false when it is missing.
    bool click(const QString& name) const
    {
        auto* button = m_sheet->findChild<QAbstractButton*>(name);
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    BottomSheet* sheet() const { return m_sheet; }

private:
    BottomSheet* m_sheet;
};

} // namespace tessarly::test
