#pragma once

namespace tessarly {

/// Makes sure a working SQLite library is at hand before anything else touches the database:
/// opens and closes an in-memory database at once. Throws DatabaseException when it cannot.
///
/// This build links SQLite when it is built, so there is nothing to load by name at run time;
/// a missing library stops the program from starting, and a broken one fails here.
void checkSqliteLibrary();

} // namespace tessarly
