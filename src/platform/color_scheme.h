#pragma once

#include <QObject>
#include <memory>

// Whether the desktop asks for dark windows, and for high contrast, followed
// live.
class SystemColorScheme : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isDark() const = 0;
    virtual bool isHighContrast() const = 0;

Q_SIGNALS:
    void changed();
};

std::unique_ptr<SystemColorScheme> createSystemColorScheme();
