#include "ui/main_screen_model.h"

#include "common/detached.h"
#include "ui/presenters.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

using namespace presenters;

namespace {

QColor colour(QRgb value) {
    return QColor::fromRgba(value);
}

} // namespace

MainScreenModel::MainScreenModel(AppState& state, SystemColorScheme& scheme, QObject* parent)
    : QObject(parent)
    , _state(state)
    , _scheme(scheme) {
    // The screen is rebuilt once per turn of the event loop, however many
    // changes the turn brought: a burst of calls must not rebuild it a
    // thousand times while the user waits for a click to answer.
    _refresh.setSingleShot(true);
    _refresh.setInterval(0);
    connect(&_refresh, &QTimer::timeout, this, &MainScreenModel::changed);
    const auto schedule = [this] {
        if (!_refresh.isActive()) {
            _refresh.start();
        }
    };
    connect(&_state, &AppState::changed, this, schedule);
    // A call recorded after its popup has gone changes the list too.
    connect(&_state, &AppState::historyChanged, this, schedule);
    connect(&_scheme, &SystemColorScheme::changed, this, schedule);
}

QVariantMap MainScreenModel::theme() const {
    return themeColours(_state.getTheme(_scheme.isDark()));
}

QVariantMap MainScreenModel::idle() const {
    const Status status = connectionStatus(_state.connectionStatus(), _state.config().myExtension);
    // While the key is still being read, the settings may well be complete.
    const QStringList missing = _state.isWaitingForKey() ? QStringList() : _state.missingSettings();
    if (!missing.isEmpty()) {
        return {
            {QStringLiteral("statusText"), QStringLiteral("Not set up")},
            {QStringLiteral("dotColor"), colour(0xFF9CA3AF)},
            {QStringLiteral("canReconnect"), false},
            {QStringLiteral("setUp"), false},
            {QStringLiteral("setupNotice"), setupNotice(missing)},
        };
    }
    return {
        {QStringLiteral("statusText"), status.text},
        {QStringLiteral("dotColor"), colour(status.dot)},
        {QStringLiteral("canReconnect"), status.canReconnect},
        {QStringLiteral("setUp"), true},
        {QStringLiteral("setupNotice"), QString()},
    };
}

void MainScreenModel::openSettings() {
    if (onOpenSettings) {
        onOpenSettings();
    }
}

QVariantList MainScreenModel::history() const {
    const DateTime now = DateTime::now();
    QVariantList rows;
    for (const CallHistoryEntry& entry : _state.callHistory()) {
        rows.append(QVariantMap{
            {QStringLiteral("key"), historyKey(entry)},
            {QStringLiteral("letter"), historyAvatarLetter(entry)},
            {QStringLiteral("name"), entry.displayName()},
            {QStringLiteral("phone"), groupedPhone(entry.phoneNumber)},
            {QStringLiteral("timeAgo"), entry.timeAgo(now)},
        });
    }
    return rows;
}

QVariantMap MainScreenModel::orderCard(const Order& order, const DateTime& now) const {
    QVariantList items;
    for (size_t i = 0; i < order.items.size() && i < 2; ++i) {
        const OrderItem& item = order.items[i];
        items.append(QVariantMap{
            {QStringLiteral("qty"), quantity(item.qty)},
            {QStringLiteral("name"), item.name},
            {QStringLiteral("price"), money(item.price, 0)},
        });
    }
    const Badge badge = statusBadge(order.status);
    return {
        {QStringLiteral("number"), QStringLiteral("#") + order.incrementId},
        {QStringLiteral("status"), order.status},
        {QStringLiteral("badgeText"), colour(badge.text)},
        {QStringLiteral("badgeFill"), colour(badge.fill)},
        {QStringLiteral("items"), items},
        {QStringLiteral("more"), moreItems(order.items.size())},
        {QStringLiteral("date"), order.date ? formatDate(*order.date, now) : QString()},
        {QStringLiteral("total"), money(order.total, 2)},
        {QStringLiteral("url"), order.url.value_or(QString())},
    };
}

QVariantMap MainScreenModel::popup() const {
    const std::optional<IncomingCall>& call = _state.currentCall();
    const std::optional<CallerContext>& context = _state.callerContext();
    const DateTime now = DateTime::now();
    const TagBanner tag = tagBanner(call);
    const std::optional<Customer> customer = context ? context->customer : std::nullopt;

    QString body = QStringLiteral("content");
    if (_state.isLoading()) {
        body = QStringLiteral("loading");
    } else if (_state.error()) {
        body = QStringLiteral("error");
    }

    QVariantList orders;
    QVariantList calls;
    if (context) {
        for (size_t i = 0; i < context->orders.size() && i < 2; ++i) {
            orders.append(orderCard(context->orders[i], now));
        }
        for (size_t i = 0; i < context->calls.size() && i < 3; ++i) {
            const CallSummary& past = context->calls[i];
            const Sentiment mood = sentiment(past.sentiment);
            calls.append(QVariantMap{
                {QStringLiteral("summary"), past.summary},
                {QStringLiteral("meta"), formatCallMeta(past, now)},
                {QStringLiteral("sentimentColor"), colour(mood.color)},
            });
        }
    }

    QVariantMap stats;
    if (context) {
        const Sentiment mood = sentiment(context->stats.avgSentiment);
        stats = {
            {QStringLiteral("calls"), QString::number(context->stats.totalCalls)},
            {QStringLiteral("lastAgent"), context->stats.lastStaff.value_or(QStringLiteral("-"))},
            {QStringLiteral("sentiment"), mood.word},
            {QStringLiteral("sentimentColor"), colour(mood.color)},
            {QStringLiteral("sentimentIcon"), mood.icon},
        };
    }

    return {
        {QStringLiteral("tagVisible"), tag.visible},
        {QStringLiteral("tagText"), tag.text},
        {QStringLiteral("tagColor"), colour(tag.color)},
        {QStringLiteral("body"), body},
        {QStringLiteral("error"), _state.error().value_or(QString())},
        {QStringLiteral("avatarLetter"), callerAvatarLetter(context)},
        {QStringLiteral("name"), callerNameLine(call, context)},
        {QStringLiteral("customerUrl"), customer ? customer->url.value_or(QString()) : QString()},
        {QStringLiteral("showAddName"), showAddName(call, context)},
        {QStringLiteral("phone"), call ? call->formattedPhone() : QString()},
        {QStringLiteral("rawPhone"), call ? call->phoneNumber : QString()},
        {QStringLiteral("hasEmail"), customer && customer->email.has_value()},
        {QStringLiteral("email"), customer ? customer->email.value_or(QString()) : QString()},
        {QStringLiteral("spend"), customer ? customer->spendSummary().value_or(QString()) : QString()},
        {QStringLiteral("orders"), orders},
        {QStringLiteral("calls"), calls},
        {QStringLiteral("showStats"), context.has_value() && !_state.isLoading()},
        {QStringLiteral("stats"), stats},
    };
}

void MainScreenModel::reconnect() {
    _state.reconnect();
}

QString MainScreenModel::historyKey(const CallHistoryEntry& entry) {
    // An entry is its number and its time stamp (as entries compare).
    return entry.phoneNumber + QLatin1Char('\n') + QString::number(entry.timestamp.microsecondsSinceEpoch());
}

void MainScreenModel::openHistoryEntry(const QString& key) {
    // By the entry the row shows, not its place: the list may have moved.
    for (const CallHistoryEntry& entry : _state.callHistory()) {
        if (historyKey(entry) == key) {
            _state.showHistoryEntry(entry);
            return;
        }
    }
}

void MainScreenModel::dismiss() {
    _state.dismissPopup();
}

void MainScreenModel::retry() {
    startDetached(_state.retryFetchContext(), this, lcAppState(), "Retrying the fetch");
}

void MainScreenModel::copy(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

void MainScreenModel::openUrl(const QString& url) {
    if (isOpenableUrl(url)) {
        QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
    }
}

bool MainScreenModel::saveName(const QString& phone, const QString& name, const QString& company) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    // The dialog waits for the answer: it closes when the name is saved and
    // says so when it is not.
    QCoro::connect(_state.quickAddName(phone, trimmed, company.trimmed()), this,
                   [this](const std::optional<Json>& answer) {
                       Q_EMIT nameSaveFinished(answer.has_value(), answer ? QString() : nameNotSavedMessage);
                   });
    return true;
}

void MainScreenModel::slideOut() {
    if (onSlideOut) {
        onSlideOut();
    }
}

void MainScreenModel::minimize() {
    if (onMinimize) {
        onMinimize();
    }
}

void MainScreenModel::hideToTray() {
    if (onHideToTray) {
        onHideToTray();
    }
}

void MainScreenModel::startDrag() {
    if (onStartDrag) {
        onStartDrag();
    }
}
