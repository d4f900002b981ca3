#pragma once
// The 100,000-track station the database benchmarks load (SQLite statements).

namespace vopa::bench {

// A realistic station: every optional column, five lookups joined, texts of typical length.
inline const char* const kSchema = R"(
CREATE TABLE genres (uid TEXT PRIMARY KEY, name TEXT);
CREATE TABLE languages (uid TEXT PRIMARY KEY, name TEXT);
CREATE TABLE nationalities (uid TEXT PRIMARY KEY, name TEXT);
CREATE TABLE tempos (uid TEXT PRIMARY KEY, name TEXT);
CREATE TABLE music_voices (uid TEXT PRIMARY KEY, name TEXT);
CREATE TABLE jingles (uid TEXT PRIMARY KEY, name TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE music_tracks (uid TEXT PRIMARY KEY, artist TEXT, title TEXT, version TEXT, album TEXT, notes TEXT,
  year_released INTEGER, score INTEGER, bpm REAL, duration_ms INTEGER, cue_in_ms INTEGER, cue_out_ms INTEGER,
  intro1_ms INTEGER, outro_ms INTEGER, last_played_at TEXT, live INTEGER, active INTEGER, genre_uid TEXT,
  language_uid TEXT, nationality_uid TEXT, tempo_uid TEXT, music_voice_uid TEXT, file_path TEXT, file_name TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
  INSERT INTO genres SELECT 'g' || i, 'Genre ' || i FROM n;
INSERT INTO languages VALUES ('l1', 'Nederlands'), ('l2', 'Français'), ('l3', 'English'), ('l4', 'Deutsch');
INSERT INTO nationalities VALUES ('n1', 'België'), ('n2', 'Nederland'), ('n3', 'France');
INSERT INTO tempos VALUES ('t1', 'Traag'), ('t2', 'Medium'), ('t3', 'Snel');
INSERT INTO music_voices VALUES ('v1', 'Man'), ('v2', 'Vrouw'), ('v3', 'Duet');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO music_tracks SELECT
  '{' || upper(hex(randomblob(16))) || '}', 'Artist Ëlan ' || (i % 7919), 'Title of the song number ' || i,
  CASE WHEN i % 4 = 0 THEN 'Radio Edit' END, 'Album ' || (i % 5003), CASE WHEN i % 9 = 0 THEN 'Publieksfavoriet' END,
  1950 + i % 75, i % 11, 80 + (i % 90) * 0.5, 180000 + i % 60000, 250, 175000, 12000, 170000,
  '2025-0' || (1 + i % 9) || '-1' || (i % 10) || ' 12:34:56', 1, 1,
  'g' || (1 + i % 20), 'l' || (1 + i % 4), 'n' || (1 + i % 3), 't' || (1 + i % 3), 'v' || (1 + i % 3),
  'D:\Muziek\Archief\' || (i % 100), printf('%06d Artist - Title.mp3', i)
FROM n;
)";

} // namespace vopa::bench
