#include "ui/main_screen_model.h"

#include "common/detached.h"
#include "ui/connection_details.h"
#include "ui/presenters.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <utility>

using namespace presenters;

namespace {

QColor colour(QRgb value) {
    return QColor::fromRgba(value);
}

} // namespace

MainScreenModel::MainScreenModel(AppState& state, SystemColorScheme& scheme, QObject* parent)
    : QObject(parent)
    , _state(state)
    , _scheme(scheme)
    , _history(state) {
    // The screen is rebuilt once per turn of the event loop, however many
    // changes the turn brought: a burst of calls must not rebuild it a
    // thousand times while the user waits for a click to answer.
    _refresh.setSingleShot(true);
    _refresh.setInterval(0);
    connect(&_refresh, &QTimer::timeout, this, &MainScreenModel::_publish);
    const auto schedule = [this] {
        if (!_refresh.isActive()) {
            _refresh.start();
        }
    };
    connect(&_state, &AppState::changed, this, schedule);
    connect(&_scheme, &SystemColorScheme::changed, this, schedule);
    _clock.setInterval(clockIntervalMs);
    connect(&_clock, &QTimer::timeout, this, [this, schedule] {
        _history.refreshAges();
        schedule(); // the popup's dates
    });
    // A ring is announced once its name is known, or when the wait is over.
    _ringWait.setSingleShot(true);
    _ringWait.setInterval(ringNameWaitMs);
    connect(&_ringWait, &QTimer::timeout, this, schedule);
    connect(&_state, &AppState::callArrived, this, [this, schedule] {
        _ringDue = _state.currentCall();
        _ringWait.start();
        _ringStale.setRemainingTime(ringToldWithinMs);
        _setRingNotice({});
        schedule();
    });
    _imageWait.setSingleShot(true);
    connect(&_imageWait, &QTimer::timeout, this, &MainScreenModel::_imageDone);
    // Off screen until the window says otherwise.
    _history.setLive(false);
    // What the screen reads when it is made.
    _publish();
}

void MainScreenModel::_publish() {
    if (_image == Image::published) {
        // The window's first image is being drawn with what was published:
        // this change follows it.
        _refreshWaits = true;
        return;
    }
    if (_image == Image::due) {
        _image = Image::published;
    }
    IdleView idle = _idleNow();
    const bool show = showPopup();
    const bool first = !_published;
    _published = true;
    const bool idleNew = first || !(idle == _shownIdle);
    const bool showNew = first || show != _shownShowPopup;
    _shownIdle = std::move(idle);
    _shownShowPopup = show;
    // Filling the popup is the dearest part of a refresh (its cards' texts
    // laid out anew for every caller): while the window is hidden it waits
    // until it is shown.
    bool popupNow = false;
    if (first || onScreen()) {
        PopupView popup = _popupNow();
        popupNow = first || !(popup == _shownPopup);
        if (popupNow) {
            _shownPopup = std::move(popup);
        }
    }
    if (showNew) {
        Q_EMIT showPopupChanged();
    }
    if (idleNew) {
        Q_EMIT idleChanged();
    }
    if (popupNow) {
        Q_EMIT popupChanged();
    }
    _updateRingNotice();
    Q_EMIT changed();
}

void MainScreenModel::_updateRingNotice() {
    const std::optional<IncomingCall>& call = _state.currentCall();
    const bool shown = _state.showPopup() && call.has_value();
    if (_ringDue && (!shown || *call != *_ringDue || _ringStale.hasExpired())) {
        // Put away, replaced by a reopened entry, or no longer ringing
        // before it was told.
        _ringDue.reset();
    }
    if (_ringDue && onScreen()) {
        const std::optional<CallerContext>& context = _state.callerContext();
        const bool named = !callerOwnName(*call, context).isEmpty();
        if (named || !_state.isLoading() || !_ringWait.isActive()) {
            _ringWait.stop();
            _ringTold = std::exchange(_ringDue, std::nullopt);
            _setRingNotice(ringAnnouncement(*call, context));
            return;
        }
    }
    if (_ringTold && (!shown || *call != *_ringTold)) {
        _ringTold.reset();
        _setRingNotice({});
    }
}

void MainScreenModel::_setRingNotice(const QString& words) {
    // A ring clears the notice first: a second ring of the same caller is
    // shown (and spoken) again.
    if (words == _ringNotice) {
        return;
    }
    _ringNotice = words;
    Q_EMIT ringNoticeChanged();
}

AppTheme MainScreenModel::screenTheme() const {
    return _state.getTheme(_scheme.isDark(), _scheme.isHighContrast());
}

void MainScreenModel::setOnScreen(bool shown) {
    if (shown == _clock.isActive()) {
        return;
    }
    if (shown) {
        // The popup of a call that rang while hidden is worked out for the
        // first image; the history's rows wait for it.
        _image = Image::due;
        _imageWait.start(imageWaitMs);
        _refresh.start();
        _clock.start();
    } else {
        _clock.stop();
        _history.setLive(false);
        _imageDone();
    }
    Q_EMIT onScreenChanged();
}

void MainScreenModel::framePresented() {
    // A frame drawn before the popup was published is not the one waited
    // for. What waited goes on in the next turn of the event loop, once the
    // frame is out of the way (and those who time it have).
    if (_image == Image::published) {
        _imageWait.start(0);
    }
}

void MainScreenModel::_imageDone() {
    if (_image == Image::none) {
        return;
    }
    _image = Image::none;
    _imageWait.stop();
    if (onScreen()) {
        // What was read while hidden may be stale already.
        _history.setLive(true);
        _history.refreshAges();
    }
    if (std::exchange(_refreshWaits, false)) {
        _refresh.start();
    }
    Q_EMIT imageShown();
}

IdleView MainScreenModel::_idleNow() const {
    const std::optional<CallHistoryStore::SaveFailure>& failure = _state.historySaveFailure();
    QString historyNotice = failure ? historyNotSavedNotice(failure->path, failure->error) : QString();
    // While the key is still being read, the settings may well be complete.
    const QStringList missing = _state.isWaitingForKey() ? QStringList() : _state.missingSettings();
    if (!missing.isEmpty()) {
        return {.statusText = QStringLiteral("Not set up"),
                .dotColor = colour(screenTheme().tone(AppTheme::Tone::grey)),
                .canReconnect = false,
                .setUp = false,
                .setupNotice = setupNotice(missing),
                .historyNotice = std::move(historyNotice)};
    }
    const Status status = connectionStatus(_state.connectionStatus(), _state.config().myExtension);
    return {.statusText = status.text,
            .dotColor = colour(screenTheme().tone(status.dot)),
            .canReconnect = status.canReconnect,
            .setUp = true,
            .setupNotice = {},
            .historyNotice = std::move(historyNotice)};
}

void MainScreenModel::openSettings() {
    Q_EMIT settingsWanted();
}

int MainScreenModel::orderCards() {
    return shownOrders;
}

int MainScreenModel::orderLines() {
    return shownOrderLines;
}

int MainScreenModel::callCards() {
    return shownCalls;
}

OrderCardView MainScreenModel::orderCard(const Order& order, const DateTime& now, const AppTheme& theme) {
    QVariantList items;
    QStringList lines;
    for (size_t i = 0; i < order.items.size() && i < size_t(shownOrderLines); ++i) {
        const OrderItem& item = order.items[i];
        items.append(QVariant::fromValue(OrderLineView{quantity(item.qty), item.name, money(item.price, 0)}));
        lines.append(quantity(item.qty) + QLatin1Char(' ') + item.name);
    }
    const QString more = moreItems(order.items.size());
    if (!more.isEmpty()) {
        lines.append(more);
    }
    const AppTheme::Tone badge = statusBadge(order.status);
    return {
        .number = QStringLiteral("#") + order.incrementId,
        .status = order.status,
        .badgeText = colour(theme.badgeText(badge)),
        .badgeFill = colour(AppTheme::badgeFill(badge)),
        .items = items,
        .lines = lines.join(QStringLiteral(", ")),
        .more = more,
        .date = order.date ? formatDate(*order.date, now) : QString(),
        .total = money(order.total, 2),
        .url = order.url.value_or(QString()),
    };
}

PopupView MainScreenModel::_popupNow() const {
    const std::optional<IncomingCall>& call = _state.currentCall();
    const std::optional<CallerContext>& context = _state.callerContext();
    const DateTime now = DateTime::now();
    const TagBanner tag = tagBanner(call);
    const AppTheme theme = screenTheme();
    const std::optional<Customer> customer = context ? context->customer : std::nullopt;

    PopupView view{
        .tagVisible = tag.visible,
        .tagText = tag.text,
        .tagColor = colour(tag.color),
        .tagTextColor = colour(theme.tagText(tag.color)),
        .body = QStringLiteral("content"),
        .error = _state.error().value_or(QString()),
        .avatarLetter = callerAvatarLetter(context),
        .name = callerNameLine(call, context),
        .customerUrl = customer ? customer->url.value_or(QString()) : QString(),
        .showAddName = showAddName(call, context),
        .phone = call ? call->formattedPhone() : QString(),
        .rawPhone = call ? call->phoneNumber : QString(),
        .email = customer ? customer->email.value_or(QString()) : QString(),
        .spend = customer ? customer->spendSummary().value_or(QString()) : QString(),
        .showStats = context.has_value() && !_state.isLoading(),
    };
    if (_state.isLoading()) {
        view.body = QStringLiteral("loading");
    } else if (_state.error()) {
        view.body = QStringLiteral("error");
    }
    if (context) {
        for (size_t i = 0; i < context->orders.size() && i < size_t(shownOrders); ++i) {
            view.orders.append(QVariant::fromValue(orderCard(context->orders[i], now, theme)));
        }
        for (size_t i = 0; i < context->calls.size() && i < size_t(shownCalls); ++i) {
            const CallSummary& past = context->calls[i];
            const Sentiment mood = sentiment(past.sentiment);
            view.calls.append(QVariant::fromValue(PastCallView{past.summary, formatCallMeta(past, now),
                                                               mood.word, colour(theme.tone(mood.tone))}));
        }
        const Sentiment mood = sentiment(context->stats.avgSentiment);
        view.stats = {
            .calls = QString::number(context->stats.totalCalls),
            .lastAgent = context->stats.lastStaff.value_or(QStringLiteral("-")),
            .sentiment = mood.word,
            .sentimentColor = colour(theme.tone(mood.tone)),
            .sentimentIcon = mood.icon,
        };
    }
    return view;
}

void MainScreenModel::reconnect() {
    _state.reconnect();
}

void MainScreenModel::refreshConnectionDetails() {
    _connectionDetails.setRows(connection_details::rows(_state, QDateTime::currentDateTime()));
}

void MainScreenModel::copyConnectionDetails() {
    copy(connection_details::text(connection_details::rows(_state, QDateTime::currentDateTime())));
}

void MainScreenModel::openConnectionDetails() {
    Q_EMIT connectionDetailsWanted();
}

QString MainScreenModel::historyKey(const CallHistoryEntry& entry) {
    // An entry is its number and its time stamp (as entries compare). The
    // stamp as written, not as an instant: that would take a time-zone
    // lookup for every row at every change of the list.
    return entry.phoneNumber + QLatin1Char('\n') + entry.timestamp.toIsoString();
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
    Q_EMIT slideOutWanted();
}

void MainScreenModel::minimize() {
    Q_EMIT minimizeWanted();
}

void MainScreenModel::hideToTray() {
    Q_EMIT hideToTrayWanted();
}

void MainScreenModel::quit() {
    Q_EMIT quitWanted();
}

void MainScreenModel::setTrayAvailable(bool available) {
    if (available != _trayAvailable) {
        _trayAvailable = available;
        Q_EMIT trayAvailableChanged();
    }
}

void MainScreenModel::startDrag() {
    Q_EMIT dragWanted();
}
