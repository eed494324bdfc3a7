#pragma once
// The panel's web service: the `serve` subcommand, run after the database is
// open. Returns the process exit status.
namespace db {
class DB;
}

namespace web {
int Serve(db::DB& veritabani);
}
