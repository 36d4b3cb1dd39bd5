#pragma once

// Qt Quick 6.4 gives an assistive technology a password field's text as it
// is (the field's `text`, readable by any client of the accessibility bus,
// and sent whole with each change) and no name (it blanks the name of a
// password edit). A field that declares `property string secretLabel` is
// served by an adapter of our own instead: the label as its name, the
// masked text the field shows as its text, and its changes as the same
// masked text. Installed once, after the first window is made.
void installSecretFieldAccessibility();
