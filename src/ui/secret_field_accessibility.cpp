/*
 * Puts two hooks into Qt's accessibility layer, both keyed on a field's non-empty `secretLabel`.
 * The factory answers interface queries with an adapter that reads the live field on each call and
 * keeps no copy of its text. The update handler rebuilds text-change events before passing them
 * on. Both take the text from `displayText`, so what a client reads and what it is told agree.
 * Other objects and events go on to Qt's usual handling.
 */
#include "ui/secret_field_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

const char* const labelProperty = "secretLabel";

// An object without the property gives an invalid variant, hence an empty string, and is left to
// Qt. The item check is what makes the factory's static_cast valid; the null check covers events
// that carry no object.
bool isSecretField(QObject* object) {
    return object != nullptr && object->isQuickItemType() &&
           !object->property(labelProperty).toString().isEmpty();
}

// What the field shows: one mask character per character typed.
QString maskedText(const QObject* field) {
    return field->property("displayText").toString();
}

class SecretFieldInterface : public QAccessibleObject,
                             public QAccessibleTextInterface,
                             public QAccessibleActionInterface {
public:
    explicit SecretFieldInterface(QQuickItem* field)
        : QAccessibleObject(field) {}

    // The cast needs no check because the factory builds this adapter for quick items only.
    QQuickItem* field() const { return static_cast<QQuickItem*>(object()); }

    QWindow* window() const override { return field()->window(); }

    // The nearest ancestor an assistive technology knows, as Qt's own items
    // name their parent.
    QAccessibleInterface* parent() const override {
        for (QQuickItem* up = field()->parentItem(); up != nullptr; up = up->parentItem()) {
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(up)) {
                return iface;
            }
        }
        // Reached when no ancestor has an interface: the window is the parent then, or nothing
        // while the field is in no window.
        return field()->window() ? QAccessible::queryAccessibleInterface(field()->window()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text type) const override {
        switch (type) {
        case QAccessible::Name:
            return field()->property(labelProperty).toString();
        case QAccessible::Description:
            return field()->property("placeholderText").toString();
        case QAccessible::Value:
            return maskedText(field());
        default:
            return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.passwordEdit = true;
        state.editable = true;
        state.focusable = field()->isEnabled();
        state.focused = field()->hasActiveFocus();
        state.invisible = !field()->isVisible();
        state.disabled = !field()->isEnabled();
        return state;
    }
    QRect rect() const override {
        QQuickWindow* window = field()->window();
        if (window == nullptr || !field()->isVisible()) {
            return {};
        }
        // The field's corner goes from item to scene coordinates, then through the window to
        // screen coordinates, which clients expect.
        const QPointF scene = field()->mapToScene(QPointF(0, 0));
        return QRect(window->mapToGlobal(scene.toPoint()), field()->size().toSize());
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            // The cast matters: the result is a void pointer, and each base class sits at its own
            // address within the object, so a plain `this` would point at the wrong one.
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return QAccessibleObject::interface_cast(type);
    }

    // The text interface, over the masked text.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return field()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { field()->setProperty("cursorPosition", position); }
    QString text(int startOffset, int endOffset) const override {
        // The end offset is exclusive: text(1, 3) over five mask characters becomes mid(1, 2) and
        // gives two of them.
        return maskedText(field()).mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(maskedText(field()).size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        return {};
    }

    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString& name) override {
        if (name == setFocusAction()) {
            field()->forceActiveFocus();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Null makes Qt ask the next factory. A returned adapter belongs to Qt's interface cache, which
// deletes it.
QAccessibleInterface* secretFieldFactory(const QString&, QObject* object) {
    return isSecretField(object) ? new SecretFieldInterface(static_cast<QQuickItem*>(object)) : nullptr;
}

QAccessible::UpdateHandler previousHandler = nullptr;

// A change of a secret field goes on with the masked text in place of what
// was typed or pasted.
void maskingUpdateHandler(QAccessibleEvent* event) {
    const QAccessible::Event type = event->type();
    const bool textChange = type == QAccessible::TextUpdated || type == QAccessible::TextInserted ||
                            type == QAccessible::TextRemoved;
    if (textChange && isSecretField(event->object())) {
        const QString masked = maskedText(event->object());
        // Built afresh because the incoming event carries the real text. The old text stays empty
        // and the whole masked text is given at position 0: after a fourth typed character, four
        // mask characters.
        QAccessibleTextUpdateEvent replaced(event->object(), 0, QString(), masked);
        // updateAccessibility calls whichever handler is installed, so leaving this one in place
        // would recurse without end. If there was no earlier handler, null goes in and the event
        // reaches the platform.
        QAccessible::installUpdateHandler(previousHandler);
        QAccessible::updateAccessibility(&replaced);
        QAccessible::installUpdateHandler(&maskingUpdateHandler);
        return;
    }
    if (previousHandler != nullptr) {
        previousHandler(event);
        return;
    }
    // With no earlier handler to call, this one steps aside for the same reason, and the event
    // goes on unchanged.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&maskingUpdateHandler);
}

} // namespace

void installSecretFieldAccessibility() {
    // Must run once only: a second installUpdateHandler would return maskingUpdateHandler itself
    // as the previous handler, and passing an event on would then call itself forever.
    static const bool installed = [] {
        // Asked before Qt Quick's own factory, which the first window
        // installed.
        QAccessible::installFactory(&secretFieldFactory);
        previousHandler = QAccessible::installUpdateHandler(&maskingUpdateHandler);
        return true;
    }();
    Q_UNUSED(installed);
}
