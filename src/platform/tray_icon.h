#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// An icon in the desktop's notification area with a context menu.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    // A menu entry; an empty label is a separator.
    struct MenuEntry {
        QString label;
        std::function<void()> action;
    };

    using QObject::QObject;

    // Shows the icon (an image file; empty for none) with its tooltip.
    virtual void create(const QString& iconPath, const QString& toolTip) = 0;
    virtual void setToolTip(const QString& toolTip) = 0;
    // Replaces the image (the link's state drawn onto it).
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setMenu(const std::vector<MenuEntry>& entries) = 0;
    virtual void popUpMenu() = 0;
    virtual void remove() = 0;
    // Whether the desktop has a notification area to show the icon in.
    virtual bool isAvailable() const = 0;
    // Whether the icon is in place: at once, or after a start at login has
    // given the session's panel its few seconds (then placed() follows).
    virtual bool isPlaced() const = 0;
    // A message in a balloon from the icon (Windows shows it as a toast);
    // false when the icon is not there to show it.
    virtual bool showMessage(const QString& title, const QString& body) {
        Q_UNUSED(title)
        Q_UNUSED(body)
        return false;
    }

Q_SIGNALS:
    void placed();
    // The last message shown was clicked.
    void messageClicked();
    // "click" for a left click, "right-click", or another name for the rest.
    void event(const QString& name);
};

// `atLogin`: started with the session, perhaps before its panel, which is
// then given a few seconds to appear.
std::unique_ptr<TrayIcon> createTrayIcon(bool atLogin = false);
