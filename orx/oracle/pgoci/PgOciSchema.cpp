/*
 * Installs the types, tables, views and functions that Oracle-style statements name, in the mdsys
 * and sdo_geom schemas of the connected PostgreSQL database. EnsureCompatibilitySchema looks for a
 * stored version row and stops there when it matches; otherwise it takes an advisory lock, runs
 * the whole script in one transaction and stores the new version just before the commit. Every
 * statement goes through Run, which settles who frees the result. Inside the script the order
 * matters too: sdo_coords and sdo_curve build WKT text, sdo_to_postgis parses it into a PostGIS
 * geometry, and the length, area and bounding-box functions are built on that.
 */
#include "PgOciSchema.h"

namespace pgoci {
namespace {

// A database whose compat_version row already holds this number skips the script, so a change to
// kScript reaches existing databases only when the number changes as well. The composite types and
// the tables are created only where they are absent, so editing their definitions does not alter
// the ones a database already has. Functions and views are replaced in place, which PostgreSQL
// allows only while a function keeps its return type and a view keeps its existing columns in
// order, with new ones added at the end.
constexpr int kSchemaVersion = 3;
// Kept as text because it is pasted straight into the SQL of both the lock and the unlock call,
// which have to name the same key to pair up. The value does not fit in 32 bits, so PostgreSQL
// reads the literal as a bigint, the type that the one-argument advisory lock functions take.
// Sessions exclude each other only while they use the same key.
constexpr const char* kLockKey = "7305190413";

// Oracle's names fold to upper case, PostgreSQL's to lower case: the views
// give names back with the case of their letters swapped.
const char* const kScript = R"SQL(
CREATE SCHEMA IF NOT EXISTS mdsys;
CREATE SCHEMA IF NOT EXISTS sdo_geom;
DO $$ BEGIN
  IF to_regtype('mdsys.sdo_point_type') IS NULL THEN
    CREATE TYPE mdsys.sdo_point_type AS (x float8, y float8, z float8);
  END IF;
  IF to_regtype('mdsys.sdo_geometry') IS NULL THEN
    CREATE TYPE mdsys.sdo_geometry AS (sdo_gtype numeric, sdo_srid numeric, sdo_point mdsys.sdo_point_type,
                                       sdo_elem_info numeric[], sdo_ordinates float8[]);
  END IF;
  IF to_regtype('mdsys.sdo_dim_element') IS NULL THEN
    CREATE TYPE mdsys.sdo_dim_element AS (sdo_dimname varchar(64), sdo_lb numeric, sdo_ub numeric,
                                          sdo_tolerance numeric);
  END IF;
  IF to_regtype('mdsys.sdo_dim_array') IS NULL THEN
    CREATE DOMAIN mdsys.sdo_dim_array AS mdsys.sdo_dim_element[];
  END IF;
END $$;

CREATE TABLE IF NOT EXISTS mdsys.user_sdo_geom_metadata (
  table_name varchar(32) NOT NULL, column_name varchar(1024) NOT NULL, diminfo mdsys.sdo_dim_array, srid numeric,
  PRIMARY KEY (table_name, column_name));
-- Indexes made with INDEXTYPE IS MDSYS.SPATIAL_INDEX.
CREATE TABLE IF NOT EXISTS mdsys.spatial_index_registry (index_oid oid PRIMARY KEY, column_name text NOT NULL);
GRANT USAGE ON SCHEMA mdsys, sdo_geom TO PUBLIC;

CREATE OR REPLACE FUNCTION mdsys.sdo_geometry(gtype numeric, srid numeric, point mdsys.sdo_point_type,
                                              elem numeric[], ords float8[])
  RETURNS mdsys.sdo_geometry LANGUAGE sql IMMUTABLE
  AS $$ SELECT ROW(gtype, srid, point, elem, ords)::mdsys.sdo_geometry $$;
CREATE OR REPLACE FUNCTION mdsys.sdo_point_type(x float8, y float8, z float8)
  RETURNS mdsys.sdo_point_type LANGUAGE sql IMMUTABLE AS $$ SELECT ROW(x, y, z)::mdsys.sdo_point_type $$;
CREATE OR REPLACE FUNCTION mdsys.sdo_dim_element(name text, lb numeric, ub numeric, tol numeric)
  RETURNS mdsys.sdo_dim_element LANGUAGE sql IMMUTABLE
  AS $$ SELECT ROW(name, lb, ub, tol)::mdsys.sdo_dim_element $$;

CREATE OR REPLACE FUNCTION mdsys.swap_case(s text) RETURNS text LANGUAGE sql IMMUTABLE STRICT
  AS $$ SELECT translate(s, 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ',
                            'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz') $$;

CREATE OR REPLACE FUNCTION mdsys.oracle_nextval(name text) RETURNS numeric LANGUAGE plpgsql VOLATILE AS $$
BEGIN
  IF to_regclass(quote_ident(name)) IS NULL THEN
    RAISE EXCEPTION 'sequence does not exist' USING ERRCODE = 'VZ289';
  END IF;
  RETURN nextval(to_regclass(quote_ident(name)));
END $$;
CREATE OR REPLACE FUNCTION mdsys.oracle_currval(name text) RETURNS numeric LANGUAGE plpgsql VOLATILE AS $$
BEGIN
  IF to_regclass(quote_ident(name)) IS NULL THEN
    RAISE EXCEPTION 'sequence does not exist' USING ERRCODE = 'VZ289';
  END IF;
  RETURN currval(to_regclass(quote_ident(name)));
END $$;
CREATE OR REPLACE FUNCTION mdsys.to_date(s text, fmt text DEFAULT 'YYYY-MM-DD HH24:MI:SS')
  RETURNS timestamp(0) LANGUAGE sql STABLE AS $$ SELECT to_timestamp(s, fmt)::timestamp(0) $$;

CREATE OR REPLACE VIEW mdsys.dual AS SELECT 'X'::varchar(1) AS dummy;

CREATE OR REPLACE VIEW mdsys.user_catalog AS
SELECT mdsys.swap_case(c.relname)::varchar(128) AS table_name,
       (CASE c.relkind WHEN 'S' THEN 'SEQUENCE' WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'VIEW' ELSE 'TABLE' END)::varchar(11)
         AS table_type
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE c.relkind IN ('r', 'p', 'v', 'm', 'S') AND pg_get_userbyid(c.relowner) = current_user
  AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'mdsys', 'sdo_geom');

CREATE OR REPLACE VIEW mdsys.user_tab_columns AS
SELECT mdsys.swap_case(c.relname)::varchar(128) AS table_name,
       mdsys.swap_case(a.attname)::varchar(128) AS column_name,
       (CASE WHEN t.typname IN ('numeric', 'int2', 'int4', 'int8', 'float4', 'float8') THEN 'NUMBER'
             WHEN t.typname IN ('varchar', 'text') THEN 'VARCHAR2'
             WHEN t.typname = 'bpchar' THEN 'CHAR'
             WHEN t.typname IN ('timestamp', 'date') THEN 'DATE'
             ELSE upper(t.typname) END)::varchar(128) AS data_type,
       (CASE WHEN t.typname IN ('numeric', 'int2', 'int4', 'int8', 'float4', 'float8') THEN 22
             WHEN t.typname IN ('varchar', 'bpchar') AND a.atttypmod > 4 THEN a.atttypmod - 4
             WHEN t.typname IN ('varchar', 'text') THEN 4000
             WHEN t.typname IN ('timestamp', 'date') THEN 7 END)::numeric AS data_length,
       (CASE WHEN t.typname = 'numeric' AND a.atttypmod > 4 THEN ((a.atttypmod - 4) >> 16) & 65535 END)::numeric
         AS data_precision,
       (CASE WHEN t.typname = 'numeric' AND a.atttypmod > 4 THEN (a.atttypmod - 4) & 65535
             WHEN t.typname IN ('int2', 'int4', 'int8') THEN 0 END)::numeric AS data_scale,
       (CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END)::varchar(1) AS nullable,
       a.attnum::numeric AS column_id
FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_type t ON t.oid = a.atttypid
     JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'p', 'v', 'm')
  AND pg_get_userbyid(c.relowner) = current_user
  AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'mdsys', 'sdo_geom');

CREATE OR REPLACE VIEW mdsys.user_constraints AS
SELECT mdsys.swap_case(k.conname)::varchar(128) AS constraint_name,
       (CASE k.contype WHEN 'p' THEN 'P' WHEN 'u' THEN 'U' WHEN 'f' THEN 'R' WHEN 'c' THEN 'C'
                       ELSE upper(k.contype::text) END)::varchar(1) AS constraint_type,
       mdsys.swap_case(c.relname)::varchar(128) AS table_name,
       (CASE WHEN k.contype IN ('p', 'u') THEN mdsys.swap_case(i.relname) END)::varchar(128) AS index_name,
       'ENABLED'::varchar(8) AS status
FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid LEFT JOIN pg_class i ON i.oid = k.conindid
WHERE pg_get_userbyid(c.relowner) = current_user;

CREATE OR REPLACE VIEW mdsys.user_cons_columns AS
SELECT mdsys.swap_case(k.conname)::varchar(128) AS constraint_name,
       mdsys.swap_case(c.relname)::varchar(128) AS table_name,
       mdsys.swap_case(a.attname)::varchar(4000) AS column_name,
       u.ord::numeric AS position
FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid
     CROSS JOIN LATERAL unnest(k.conkey) WITH ORDINALITY AS u(attnum, ord)
     JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.attnum
WHERE pg_get_userbyid(c.relowner) = current_user;

CREATE OR REPLACE VIEW mdsys.user_indexes AS
SELECT mdsys.swap_case(i.relname)::varchar(128) AS index_name,
       mdsys.swap_case(c.relname)::varchar(128) AS table_name,
       (CASE WHEN r.index_oid IS NOT NULL THEN 'DOMAIN' ELSE 'NORMAL' END)::varchar(27) AS index_type,
       (CASE WHEN x.indisunique THEN 'UNIQUE' ELSE 'NONUNIQUE' END)::varchar(9) AS uniqueness,
       (CASE WHEN r.index_oid IS NOT NULL THEN 'MDSYS' END)::varchar(128) AS ityp_owner,
       (CASE WHEN r.index_oid IS NOT NULL THEN 'SPATIAL_INDEX' END)::varchar(128) AS ityp_name
FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid JOIN pg_class c ON c.oid = x.indrelid
     LEFT JOIN mdsys.spatial_index_registry r ON r.index_oid = x.indexrelid
WHERE pg_get_userbyid(c.relowner) = current_user;

-- Coordinates o[a], o[a+1] ... of the points from 1-based a up to b
-- (exclusive), every d ordinates, as WKT text.
CREATE OR REPLACE FUNCTION mdsys.sdo_coords(o float8[], d int, a int, b int) RETURNS text
  LANGUAGE sql IMMUTABLE STRICT
  AS $$ SELECT string_agg(o[k]::text || ' ' || o[k + 1]::text, ',' ORDER BY k) FROM generate_series(a, b - 1, d) k $$;

-- One simple or compound element as WKT: a linear or circular string, or a
-- compound curve of its sub-elements.
CREATE OR REPLACE FUNCTION mdsys.sdo_curve(e numeric[], o float8[], d int, i int, t int, stop int) RETURNS text
  LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  et int := e[3 * i + 2]; ip int := e[3 * i + 3]; j int; a int; b int; parts text[] := '{}';
  ax float8; ay float8; px float8; py float8; qx float8; qy float8; den float8; ux float8; uy float8;
BEGIN
  IF et IN (4, 5, 1005, 2005) THEN
    FOR j IN i + 1 .. i + ip LOOP
      a := e[3 * j + 1];
      b := CASE WHEN j < i + ip THEN e[3 * (j + 1) + 1] + d ELSE stop END;
      IF e[3 * j + 3] = 2 THEN parts := parts || ('CIRCULARSTRING(' || mdsys.sdo_coords(o, d, a, b) || ')');
      ELSE parts := parts || ('(' || mdsys.sdo_coords(o, d, a, b) || ')'); END IF;
    END LOOP;
    RETURN 'COMPOUNDCURVE(' || array_to_string(parts, ',') || ')';
  END IF;
  a := e[3 * i + 1];
  IF et IN (1003, 2003, 3) AND ip = 3 THEN
    RETURN '(' || o[a] || ' ' || o[a + 1] || ',' || o[a] || ' ' || o[a + d + 1] || ',' || o[a + d] || ' ' || o[a + d + 1]
           || ',' || o[a + d] || ' ' || o[a + 1] || ',' || o[a] || ' ' || o[a + 1] || ')';
  END IF;
  IF et IN (1003, 2003, 3) AND ip = 4 THEN
    -- The circle through three points, given as a full circular string.
    ax := o[a]; ay := o[a + 1];
    px := o[a + d] - ax; py := o[a + d + 1] - ay; qx := o[a + 2 * d] - ax; qy := o[a + 2 * d + 1] - ay;
    den := 2 * (px * qy - py * qx);
    ux := (qy * (px * px + py * py) - py * (qx * qx + qy * qy)) / den;
    uy := (px * (qx * qx + qy * qy) - qx * (px * px + py * py)) / den;
    RETURN 'CIRCULARSTRING(' || ax || ' ' || ay || ',' || (ax + 2 * ux) || ' ' || (ay + 2 * uy) || ',' || ax || ' ' || ay
           || ')';
  END IF;
  IF ip = 2 THEN RETURN 'CIRCULARSTRING(' || mdsys.sdo_coords(o, d, a, stop) || ')'; END IF;
  RETURN '(' || mdsys.sdo_coords(o, d, a, stop) || ')';
END $$;

-- The PostGIS form of a geometry (two-dimensional; arcs as curves). A
-- malformed geometry gives NULL.
CREATE OR REPLACE FUNCTION mdsys.sdo_to_postgis(g mdsys.sdo_geometry) RETURNS geometry
  LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  gt int; d int; e numeric[]; o float8[]; n int; t int; i int; nx int; stop int;
  et int; ip int; sub int; piece text; pieces text[] := '{}'; points text[] := '{}';
  polygon text[] := '{}'; polygons text[] := '{}'; k int;
BEGIN
  IF g IS NULL OR g.sdo_gtype IS NULL THEN RETURN NULL; END IF;
  gt := g.sdo_gtype::int;
  d := greatest(gt / 1000, 2);
  IF g.sdo_elem_info IS NULL OR g.sdo_ordinates IS NULL THEN
    IF g.sdo_point IS NULL OR (g.sdo_point).x IS NULL OR (g.sdo_point).y IS NULL THEN RETURN NULL; END IF;
    RETURN ST_MakePoint((g.sdo_point).x, (g.sdo_point).y);
  END IF;
  e := g.sdo_elem_info; o := g.sdo_ordinates;
  n := coalesce(array_length(o, 1), 0);
  t := coalesce(array_length(e, 1), 0) / 3;
  i := 0;
  WHILE i < t LOOP
    et := e[3 * i + 2]; ip := e[3 * i + 3];
    sub := CASE WHEN et IN (4, 5, 1005, 2005) THEN ip ELSE 0 END;
    nx := i + sub + 1;
    stop := CASE WHEN nx < t THEN e[3 * nx + 1] ELSE n + 1 END;
    IF et = 1 THEN
      FOR k IN 0 .. ip - 1 LOOP
        points := points || ('POINT(' || o[e[3 * i + 1] + k * d] || ' ' || o[e[3 * i + 1] + k * d + 1] || ')');
      END LOOP;
    ELSIF et IN (2, 4) THEN
      piece := mdsys.sdo_curve(e, o, d, i, t, stop);
      IF left(piece, 1) = '(' THEN piece := 'LINESTRING' || piece; END IF;
      pieces := pieces || piece;
    ELSIF et IN (1003, 1005) OR (et IN (3, 5, 2003, 2005) AND cardinality(polygon) = 0) THEN
      IF cardinality(polygon) > 0 THEN
        polygons := polygons || ('CURVEPOLYGON(' || array_to_string(polygon, ',') || ')');
      END IF;
      polygon := ARRAY[mdsys.sdo_curve(e, o, d, i, t, stop)];
    ELSIF et IN (3, 5, 2003, 2005) THEN
      polygon := polygon || mdsys.sdo_curve(e, o, d, i, t, stop);
    END IF;
    i := nx;
  END LOOP;
  IF cardinality(polygon) > 0 THEN polygons := polygons || ('CURVEPOLYGON(' || array_to_string(polygon, ',') || ')'); END IF;
  IF gt = 2001 AND cardinality(points) = 1 THEN RETURN ST_GeomFromText(points[1]); END IF;
  IF gt IN (2001, 2005) THEN
    RETURN ST_GeomFromText('MULTIPOINT(' || array_to_string(array(SELECT substr(p, 6) FROM unnest(points) p), ',') || ')');
  END IF;
  IF gt = 2002 AND cardinality(pieces) >= 1 THEN RETURN ST_GeomFromText(pieces[1]); END IF;
  IF gt = 2006 THEN
    RETURN ST_GeomFromText('MULTICURVE(' || array_to_string(array(
             SELECT CASE WHEN p LIKE 'LINESTRING%' THEN substr(p, 11) ELSE p END FROM unnest(pieces) p), ',') || ')');
  END IF;
  IF gt = 2003 AND cardinality(polygons) >= 1 THEN RETURN ST_GeomFromText(polygons[1]); END IF;
  IF gt = 2007 THEN RETURN ST_GeomFromText('MULTISURFACE(' || array_to_string(polygons, ',') || ')'); END IF;
  IF gt = 2004 THEN
    RETURN ST_GeomFromText('GEOMETRYCOLLECTION(' || array_to_string(points || pieces || polygons, ',') || ')');
  END IF;
  RETURN NULL;
EXCEPTION WHEN OTHERS THEN
  RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION mdsys.sdo_mbr_step(state box3d, g mdsys.sdo_geometry) RETURNS box3d
  LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE b box3d;
BEGIN
  b := mdsys.sdo_to_postgis(g)::box3d;
  IF b IS NULL THEN RETURN state; END IF;
  IF state IS NULL THEN RETURN b; END IF;
  RETURN ST_3DMakeBox(ST_MakePoint(least(ST_XMin(state), ST_XMin(b)), least(ST_YMin(state), ST_YMin(b)), 0),
                      ST_MakePoint(greatest(ST_XMax(state), ST_XMax(b)), greatest(ST_YMax(state), ST_YMax(b)), 0));
END $$;
CREATE OR REPLACE FUNCTION mdsys.sdo_mbr_final(state box3d) RETURNS mdsys.sdo_geometry
  LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN state IS NULL THEN NULL ELSE
    ROW(2003, NULL, NULL, ARRAY[1, 1003, 3]::numeric[],
        ARRAY[ST_XMin(state), ST_YMin(state), ST_XMax(state), ST_YMax(state)]::float8[])::mdsys.sdo_geometry END $$;
CREATE OR REPLACE AGGREGATE mdsys.sdo_aggr_mbr(mdsys.sdo_geometry)
  (SFUNC = mdsys.sdo_mbr_step, STYPE = box3d, FINALFUNC = mdsys.sdo_mbr_final);

CREATE OR REPLACE FUNCTION sdo_geom.sdo_length(g mdsys.sdo_geometry, tolerance numeric DEFAULT 0.005) RETURNS numeric
  LANGUAGE sql IMMUTABLE AS $$
  SELECT (CASE WHEN ST_Dimension(p) = 2 THEN ST_Perimeter(p) ELSE ST_Length(p) END)::numeric
  FROM (SELECT mdsys.sdo_to_postgis(g) AS p) s $$;
CREATE OR REPLACE FUNCTION sdo_geom.sdo_area(g mdsys.sdo_geometry, tolerance numeric DEFAULT 0.005) RETURNS numeric
  LANGUAGE sql IMMUTABLE AS $$ SELECT ST_Area(mdsys.sdo_to_postgis(g))::numeric $$;
CREATE OR REPLACE FUNCTION sdo_geom.sdo_length(g mdsys.sdo_geometry, dims mdsys.sdo_dim_array) RETURNS numeric
  LANGUAGE sql IMMUTABLE AS $$ SELECT sdo_geom.sdo_length(g, 0.005) $$;
CREATE OR REPLACE FUNCTION sdo_geom.sdo_area(g mdsys.sdo_geometry, dims mdsys.sdo_dim_array) RETURNS numeric
  LANGUAGE sql IMMUTABLE AS $$ SELECT sdo_geom.sdo_area(g, 0.005) $$;

CREATE TABLE IF NOT EXISTS mdsys.compat_version (v int NOT NULL);
DELETE FROM mdsys.compat_version;
)SQL";

// Must be called before PQclear, because libpq keeps the message inside the result. Copying it
// into a std::string lets the text outlive the result. PQexec can return null, for instance when
// memory runs out, and the fixed text then keeps the caller from reporting a failure with an empty
// message.
std::string Status(PGresult* result)
{
    std::string text = result ? PQresultErrorMessage(result) : "no result";
    return text;
}

// Sends sql and reports whether it succeeded. Ownership of the result depends on the outcome: with
// keep given and success, the caller receives it and has to call PQclear; in the other cases it is
// freed here and *keep is left as it was. A caller may therefore read *keep only after true. error
// is written only on failure, so text from an earlier call stays in it after a success.
bool Run(PGconn* connection, const std::string& sql, std::string& error, PGresult** keep = nullptr)
{
    // PQexec accepts several statements separated by semicolons, stops at the first one that fails
    // and returns only the last result. One status check therefore covers the whole installation
    // script as well as a single query.
    PGresult* result = PQexec(connection, sql.c_str());
    // A null result needs no separate test here, since PQresultStatus reports it as
    // PGRES_FATAL_ERROR.
    const ExecStatusType status = PQresultStatus(result);
    // Statements without rows, such as COMMIT, end in PGRES_COMMAND_OK, and a SELECT ends in
    // PGRES_TUPLES_OK even when it finds nothing. An empty answer thus counts as success, and the
    // version checks below have to look at the row count themselves.
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    // The message has to be taken now, because a failed result is freed a few lines further on.
    if (!ok) error = Status(result);
    if (keep && ok)
        *keep = result;
    else
        PQclear(result);
    return ok;
}

}  // namespace

// Needs an open connection and leaves no transaction of its own open, whether it succeeds or
// fails. The usual logon costs two short queries and takes no lock; only a missing or different
// version leads to the script. The script uses the PostGIS types geometry and box3d without
// creating the extension, so PostGIS has to be installed and visible on the search path, otherwise
// the installation fails and error carries the server's message.
bool EnsureCompatibilitySchema(PGconn* connection, std::string& error)
{
    const std::string version = std::to_string(kSchemaVersion);
    // Reused by both queries below. Each successful Run hands over a new result, which is cleared
    // before the next call overwrites the pointer.
    PGresult* current = nullptr;
    // to_regclass gives NULL for a table that does not exist instead of raising an error. On a
    // fresh database this query therefore succeeds with no rows, whereas selecting from
    // compat_version directly would fail and end the logon.
    if (!Run(connection, "SELECT 1 WHERE to_regclass('mdsys.compat_version') IS NOT NULL", error, &current))
        return false;
    // At this point the flag says only that the version table exists. The second query narrows it
    // to whether the table holds the wanted number, and it may run only when the table is known to
    // be there.
    bool upToDate = PQntuples(current) == 1;
    PQclear(current);
    if (upToDate) {
        // The number comes from an int constant, so it can be joined to the SQL as plain digits. A
        // database that holds 2 while kSchemaVersion is 3 gives no row, and the flag turns false.
        if (!Run(connection, "SELECT 1 FROM mdsys.compat_version WHERE v = " + version, error, &current)) return false;
        upToDate = PQntuples(current) == 1;
        PQclear(current);
    }
    if (upToDate) return true;
    // This lock belongs to the session and not to a transaction, so it can be taken before BEGIN
    // and stays held through COMMIT or ROLLBACK until it is released below. The call waits while
    // another session holds the key. The version is not read again afterwards, so a session that
    // waited runs the script once more; it replaces the functions and views with the same
    // definitions and leaves one version row again.
    if (!Run(connection, std::string("SELECT pg_advisory_lock(") + kLockKey + ")", error)) return false;
    // Held apart from error because the ROLLBACK that follows a failure also reports through error
    // and could replace the message that explains what went wrong.
    std::string failure;
    // The text sent is BEGIN, the script, then INSERT INTO mdsys.compat_version VALUES (3) and
    // COMMIT. The script's last statement deletes the old version rows, so exactly one row
    // remains. Since all of it is one transaction, a failure anywhere brings back the earlier
    // objects together with the earlier version row, and the next logon tries again instead of
    // taking a half-made schema for a finished one.
    const bool ok = Run(connection, std::string("BEGIN;") + kScript + "INSERT INTO mdsys.compat_version VALUES (" +
                                        version + ");COMMIT;",
                        failure);
    // After an error the server stays in the failed transaction and refuses every command except
    // one that ends it. Without this step the unlock below would be refused too, and the session
    // would keep the lock for as long as it stays connected.
    if (!ok) Run(connection, "ROLLBACK", error);
    std::string ignored;
    // Runs after the COMMIT or ROLLBACK, so the next session in line starts only when the outcome
    // of this one is visible. A failure to unlock does not change the result, since the schema is
    // already in place or already rolled back by then.
    Run(connection, std::string("SELECT pg_advisory_unlock(") + kLockKey + ")", ignored);
    // Written last so that the script's own message wins over anything the ROLLBACK may have left
    // in error.
    if (!ok) error = failure;
    return ok;
}

}  // namespace pgoci
