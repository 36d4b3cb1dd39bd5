#pragma once

// What the screens show, as typed values the QML scene binds to. They are
// filled by the screen models from the display rules of ui/presenters.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

// The idle view's status line, or the first-run notice; and whether the
// calls cannot be saved.
struct IdleView {
    Q_GADGET
    QML_VALUE_TYPE(idleView)
    Q_PROPERTY(QString statusText MEMBER statusText)
    Q_PROPERTY(QColor dotColor MEMBER dotColor)
    Q_PROPERTY(bool canReconnect MEMBER canReconnect)
    Q_PROPERTY(bool setUp MEMBER setUp)
    Q_PROPERTY(QString setupNotice MEMBER setupNotice)
    Q_PROPERTY(QString historyNotice MEMBER historyNotice)

public:
    QString statusText;
    QColor dotColor;
    bool canReconnect = false; // a click on the status asks for a reconnect
    bool setUp = false;        // false: a click opens the settings
    QString setupNotice;
    QString historyNotice; // empty while the calls are saved
    bool operator==(const IdleView&) const = default;
};

// One line of an order card.
struct OrderLineView {
    Q_GADGET
    QML_VALUE_TYPE(orderLineView)
    Q_PROPERTY(QString qty MEMBER qty)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString price MEMBER price)

public:
    QString qty;
    QString name;
    QString price;
    bool operator==(const OrderLineView&) const = default;
};

struct OrderCardView {
    Q_GADGET
    QML_VALUE_TYPE(orderCardView)
    Q_PROPERTY(QString number MEMBER number)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QColor badgeText MEMBER badgeText)
    Q_PROPERTY(QColor badgeFill MEMBER badgeFill)
    Q_PROPERTY(QVariantList items MEMBER items) // of OrderLineView
    Q_PROPERTY(QString lines MEMBER lines)
    Q_PROPERTY(QString more MEMBER more)
    Q_PROPERTY(QString date MEMBER date)
    Q_PROPERTY(QString total MEMBER total)
    Q_PROPERTY(QString url MEMBER url)

public:
    QString number;
    QString status;
    QColor badgeText;
    QColor badgeFill;
    QVariantList items;
    QString lines; // the shown lines in words, for a screen reader
    QString more;
    QString date;
    QString total;
    QString url;
    bool operator==(const OrderCardView&) const = default;
};

// An earlier call of the caller.
struct PastCallView {
    Q_GADGET
    QML_VALUE_TYPE(pastCallView)
    Q_PROPERTY(QString summary MEMBER summary)
    Q_PROPERTY(QString meta MEMBER meta)
    Q_PROPERTY(QString sentiment MEMBER sentiment)
    Q_PROPERTY(QColor sentimentColor MEMBER sentimentColor)

public:
    QString summary;
    QString meta; // type, date and staff
    QString sentiment;
    QColor sentimentColor;
    bool operator==(const PastCallView&) const = default;
};

// The statistics bar.
struct CallStatsView {
    Q_GADGET
    QML_VALUE_TYPE(callStatsView)
    Q_PROPERTY(QString calls MEMBER calls)
    Q_PROPERTY(QString lastAgent MEMBER lastAgent)
    Q_PROPERTY(QString sentiment MEMBER sentiment)
    Q_PROPERTY(QColor sentimentColor MEMBER sentimentColor)
    Q_PROPERTY(QString sentimentIcon MEMBER sentimentIcon)

public:
    QString calls;
    QString lastAgent;
    QString sentiment;
    QColor sentimentColor;
    QString sentimentIcon;
    bool operator==(const CallStatsView&) const = default;
};

// The caller popup.
struct PopupView {
    Q_GADGET
    QML_VALUE_TYPE(popupView)
    Q_PROPERTY(bool tagVisible MEMBER tagVisible)
    Q_PROPERTY(QString tagText MEMBER tagText)
    Q_PROPERTY(QColor tagColor MEMBER tagColor)
    Q_PROPERTY(QColor tagTextColor MEMBER tagTextColor)
    Q_PROPERTY(QString body MEMBER body) // "loading", "error" or "content"
    Q_PROPERTY(QString error MEMBER error)
    Q_PROPERTY(QString avatarLetter MEMBER avatarLetter)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString customerUrl MEMBER customerUrl)
    Q_PROPERTY(bool showAddName MEMBER showAddName)
    Q_PROPERTY(QString phone MEMBER phone)
    Q_PROPERTY(QString rawPhone MEMBER rawPhone)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString spend MEMBER spend)
    Q_PROPERTY(QVariantList orders MEMBER orders) // of OrderCardView
    Q_PROPERTY(QVariantList calls MEMBER calls)   // of PastCallView
    Q_PROPERTY(bool showStats MEMBER showStats)
    Q_PROPERTY(CallStatsView stats MEMBER stats)

public:
    bool tagVisible = false;
    QString tagText;
    QColor tagColor;
    // The tag's colour is the server's: high contrast picks the text for it.
    QColor tagTextColor;
    QString body;
    QString error;
    QString avatarLetter;
    QString name;
    QString customerUrl;
    bool showAddName = false;
    QString phone;
    QString rawPhone;
    QString email; // empty: no e-mail line
    QString spend;
    QVariantList orders;
    QVariantList calls;
    bool showStats = false;
    CallStatsView stats;
    bool operator==(const PopupView&) const = default;
};

// The settings page's fields, as "Save" hands them on and a config code
// fills them.
struct SettingsForm {
    Q_GADGET
    QML_VALUE_TYPE(settingsForm)
    Q_PROPERTY(QString apiBaseUrl MEMBER apiBaseUrl)
    Q_PROPERTY(QString apiKey MEMBER apiKey)
    Q_PROPERTY(QString wsUrl MEMBER wsUrl)
    Q_PROPERTY(QString extension MEMBER extension)
    Q_PROPERTY(int themeIndex MEMBER themeIndex)
    Q_PROPERTY(bool autoPopup MEMBER autoPopup)
    Q_PROPERTY(int durationIndex MEMBER durationIndex)
    Q_PROPERTY(int alertModeIndex MEMBER alertModeIndex)

public:
    QString apiBaseUrl;
    QString apiKey;
    QString wsUrl;
    QString extension;
    // Places in the dropdowns' entries; -1 keeps a stored value that is
    // not one of them.
    int themeIndex = -1;
    bool autoPopup = true;
    int durationIndex = -1;
    int alertModeIndex = -1;
    bool operator==(const SettingsForm&) const = default;
};

// What "Apply" of a config code gives: the fields, and what to say.
struct CodeResult {
    Q_GADGET
    QML_VALUE_TYPE(codeResult)
    Q_PROPERTY(SettingsForm form MEMBER form)
    Q_PROPERTY(QString error MEMBER error)
    Q_PROPERTY(bool applied MEMBER applied)

public:
    SettingsForm form;
    QString error;
    bool applied = false;
};

// One line of the connection details: what, and its value.
struct DetailRowView {
    Q_GADGET
    QML_VALUE_TYPE(detailRowView)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString value MEMBER value)

public:
    QString label;
    QString value;
    bool operator==(const DetailRowView&) const = default;
};
