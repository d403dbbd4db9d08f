// The core's log events reach Python's logging, as records of the logger "vantor" (see
// vantor/_log_events.py); no handler is installed.
//
// The interpreter lock is taken only for a level that someone may listen to: each level's answer
// of `isEnabledFor` is remembered in one atomic word, until logging's levels change, so an event
// of a level known to be off costs an atomic load on whatever thread emits it.
#pragma once

namespace vantor::py {

// Installs the bridge as the core's log sink; at module initialisation, with the lock held.
void install_log_bridge();

}  // namespace vantor::py
