#pragma once

#include <QString>

namespace tessarly {

/// "Start at login": the desktop's autostart entry for this program. On Linux (and other
/// freedesktop systems) a copy of the installed desktop entry in $XDG_CONFIG_HOME/autostart
/// (~/.config/autostart) whose Exec runs this binary; on Windows the value "Tessarly" under
/// HKEY_CURRENT_USER's Run key. Whether it is on is read from there each time, so a change
/// made outside Tessarly (the desktop's own startup settings) shows.
class Autostart final
{
public:
    /// `binary`: the program the entry starts (the running one when empty).
    explicit Autostart(QString binary = {});

    /// Whether this platform has a place for the entry (Linux and Windows).
    static bool isSupported();

    bool isEnabled() const;
    /// Writes or removes the entry. False when that failed; errorString() says why.
    bool setEnabled(bool enabled);
    QString errorString() const { return m_error; }

    /// Where the entry lives: the file, or the registry key with the value's name.
    QString location() const;
    const QString& binary() const { return m_binary; }

    /// The autostart entry for `binary`: the installed desktop entry's fields with Exec set
    /// to `binary`, quoted as desktop entries require.
    static QString desktopEntry(const QString& binary);
    /// `argument` as one argument of a desktop entry's Exec value.
    static QString quotedExecArgument(const QString& argument);

private:
    QString m_binary;
    QString m_error;
};

} // namespace tessarly
