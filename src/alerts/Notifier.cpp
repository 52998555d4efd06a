/*
 * Out-of-line constructor and destructor of the abstract base alert senders share.
 */
#include "Notifier.h"

namespace tessarly {

Notifier::Notifier(QObject* parent) : QObject(parent) {}

Notifier::~Notifier() = default;

} // namespace tessarly
