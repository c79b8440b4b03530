-- Seed of the coordinate-system catalogue "Qzconv400.dat". The build turns it
-- into the SQLite database placed beside the library and kept inside it.
-- Angles in decimal degrees, lengths in metres; datum shifts are geocentric
-- translations towards WGS 84.
PRAGMA page_size = 4096;
BEGIN;

CREATE TABLE Unit (UnitID INTEGER, UnitName TEXT, UnitNote TEXT);
INSERT INTO Unit VALUES
 (0, 'Radianti', ''),
 (1, 'Piedi US', 'Piede topografico statunitense'),
 (2, 'meters', 'Metri'),
 (3, 'Secondi d''arco', ''),
 (4, 'degrees of arc', 'Gradi sessadecimali'),
 (5, 'Piedi internazionali', ''),
 (6, 'Unita'' legale State Plane', 'Unita'' fissata per legge per ogni zona');

CREATE TABLE Projection (ProjectionID INTEGER, ProjectionName TEXT, ProjectionShortName TEXT,
 ProjectionPar1 TEXT, ProjectionPar2 TEXT, ProjectionPar3 TEXT, ProjectionPar4 TEXT, ProjectionPar5 TEXT,
 ProjectionPar6 TEXT, ProjectionPar7 TEXT, ProjectionPar8 TEXT, ProjectionPar9 TEXT, ProjectionPar10 TEXT,
 ProjectionPar11 TEXT, ProjectionPar12 TEXT, ProjectionPar13 TEXT);
INSERT INTO Projection VALUES
 (0, 'Geografiche', 'GEO', '', '', '', '', '', '', '', '', '', '', '', '', ''),
 (1, 'Universale Trasversa di Mercatore', 'UTM', 'Zona', '', '', '', '', '', '', '', '', '', '', '', ''),
 (2, 'State Plane', 'SPCS', 'Zona', '', '', '', '', '', '', '', '', '', '', '', ''),
 (3, 'Conica equivalente di Albers', 'ALBERS', '', '', 'Primo parallelo standard', 'Secondo parallelo standard', 'Meridiano centrale', 'Latitudine di origine', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (4, 'Conica conforme di Lambert', 'LAMCC', '', '', 'Primo parallelo standard', 'Secondo parallelo standard', 'Meridiano centrale', 'Latitudine di origine', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (5, 'Mercatore', 'MERCAT', '', '', '', '', 'Meridiano centrale', 'Latitudine di scala vera', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (6, 'Stereografica polare', 'PS', '', '', '', '', 'Longitudine sotto il polo', 'Latitudine di scala vera', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (7, 'Policonica', 'POLYC', '', '', '', '', 'Meridiano centrale', 'Latitudine di origine', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (8, 'Conica equidistante', 'EQUIDC', '', '', 'Primo parallelo standard', 'Secondo parallelo standard', 'Meridiano centrale', 'Latitudine di origine', 'Falsa origine Est', 'Falsa origine Nord', 'Due paralleli (0 no, 1 si'')', '', '', '', ''),
 (9, 'Trasversa di Mercatore', 'TM', '', '', 'Fattore di scala', '', 'Meridiano centrale', 'Latitudine di origine', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (10, 'Stereografica', 'STEREO', '', '', '', '', 'Longitudine del centro', 'Latitudine del centro', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (11, 'Azimutale equivalente di Lambert', 'LAMAZ', '', '', '', '', 'Longitudine del centro', 'Latitudine del centro', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (12, 'Azimutale equidistante', 'AZMEQD', '', '', '', '', 'Longitudine del centro', 'Latitudine del centro', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (13, 'Gnomonica', 'GNOMON', '', '', '', '', 'Longitudine del centro', 'Latitudine del centro', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (14, 'Ortografica', 'ORTHO', '', '', '', '', 'Longitudine del centro', 'Latitudine del centro', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (15, 'Prospettiva verticale generale', 'GVNSP', '', '', 'Altezza del punto di vista', '', 'Longitudine del centro', 'Latitudine del centro', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (16, 'Sinusoidale', 'SNSOID', '', '', '', '', 'Meridiano centrale', '', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (17, 'Equirettangolare', 'EQRECT', '', '', '', '', 'Meridiano centrale', 'Latitudine di scala vera', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (18, 'Cilindrica di Miller', 'MILLER', '', '', '', '', 'Meridiano centrale', '', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (19, 'Van der Grinten', 'VGRINT', '', '', '', '', 'Meridiano centrale', 'Latitudine di origine', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (20, 'Obliqua di Mercatore (Hotine)', 'HOM', '', '', 'Fattore di scala', 'Azimut', 'Longitudine di origine', 'Latitudine di origine', 'Falsa origine Est', 'Falsa origine Nord', 'Longitudine del primo punto', 'Latitudine del primo punto', 'Longitudine del secondo punto', 'Latitudine del secondo punto', 'Forma (0 due punti, 1 azimut)'),
 (21, 'Robinson', 'ROBIN', '', '', '', '', 'Meridiano centrale', '', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (22, 'Obliqua spaziale di Mercatore', 'SOM', '', '', 'Numero del satellite', 'Numero della traccia', 'Longitudine del nodo', '', 'Falsa origine Est', 'Falsa origine Nord', 'Periodo', '', 'Inizio', '', 'Forma'),
 (23, 'Conforme per l''Alaska', 'ALASKA', '', '', '', '', '', '', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (24, 'Omolosina interrotta di Goode', 'GOOD', '', '', '', '', '', '', '', '', '', '', '', '', ''),
 (25, 'Mollweide', 'MOLL', '', '', '', '', 'Meridiano centrale', '', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (26, 'Mollweide interrotta', 'IMOLL', '', '', '', '', '', '', '', '', '', '', '', '', ''),
 (27, 'Hammer', 'HAMMER', '', '', '', '', 'Meridiano centrale', '', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (28, 'Wagner IV', 'WAGIV', '', '', '', '', 'Meridiano centrale', '', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (29, 'Wagner VII', 'WAGVII', '', '', '', '', 'Meridiano centrale', '', 'Falsa origine Est', 'Falsa origine Nord', '', '', '', '', ''),
 (30, 'Equivalente oblata', 'OBEQA', '', '', 'Parametro di forma m', 'Parametro di forma n', 'Longitudine del centro', 'Latitudine del centro', 'Falsa origine Est', 'Falsa origine Nord', 'Angolo di rotazione', '', '', '', '');

CREATE TABLE Spheroid (SpheroidID INTEGER, SpheroidName TEXT, SpheroidMajor REAL, SpheroidMinor REAL, SpheroidNote TEXT);
INSERT INTO Spheroid VALUES
 (1, 'Clarke 1866', 6378206.4, 6356583.8, ''),
 (2, 'Clarke 1880', 6378249.145, 6356514.86955, ''),
 (3, 'Bessel 1841', 6377397.155, 6356078.962818, ''),
 (4, 'International 1967', 6378160.0, 6356774.516091, ''),
 (5, 'International 1924', 6378388.0, 6356911.946127946, 'Hayford; 1/f = 297'),
 (6, 'WGS 72', 6378135.0, 6356750.520016, ''),
 (7, 'Everest', 6377276.3452, 6356075.4133, ''),
 (8, 'WGS 66', 6378145.0, 6356759.769489, ''),
 (9, 'GRS 1980', 6378137.0, 6356752.314140356, '1/f = 298.257222101'),
 (10, 'Airy', 6377563.396, 6356256.909237, ''),
 (16, 'Krassovsky', 6378245.0, 6356863.018773, ''),
 (20, 'Sfera di raggio 6370997 m', 6370997.0, 6370997.0, ''),
 (21, 'WGS 84', 6378137.0, 6356752.314245179, '1/f = 298.257223563');

CREATE TABLE Datum (DatumID INTEGER, DatumSpheroidID INTEGER, DatumName TEXT, DatumDX REAL, DatumDY REAL, DatumDZ REAL,
 DatumRO REAL, DatumRF REAL, DatumRK REAL, DatumDS REAL, DatumNote TEXT);
INSERT INTO Datum VALUES
 (50, 5, 'ED50', -87.0, -98.0, -121.0, 0, 0, 0, 0, 'European Datum 1950, media europea'),
 (100, 1, 'NAD27', -8.0, 160.0, 176.0, 0, 0, 0, 0, 'North American 1927, media CONUS'),
 (101, 9, 'NAD83', 0.0, 0.0, 0.0, 0, 0, 0, 0, 'North American 1983'),
 (150, 5, 'Roma 40', -225.0, -65.0, 9.0, 0, 0, 0, 0, 'Monte Mario, traslazione media'),
 (195, 6, 'WGS 72', 0.0, 0.0, 4.5, 0, 0, 0, 0, ''),
 (196, 21, 'WGS 84', 0.0, 0.0, 0.0, 0, 0, 0, 0, '');

CREATE TABLE SystemFamily (SystemFamilyID INTEGER, SystemFamilyName TEXT, SystemFamilyShortName TEXT, SystemFamilyNote TEXT);
INSERT INTO SystemFamily VALUES
 (1, 'Gauss-Boaga', 'GB', 'Roma 40, trasversa di Mercatore'),
 (2, 'UTM ED50', 'UTM', 'European Datum 1950'),
 (3, 'UTM WGS84', 'WGS', 'World Geodetic System 1984'),
 (4, 'Geografiche', 'GEO', 'Latitudine e longitudine in gradi');

CREATE TABLE System (SystemID INTEGER, SystemName TEXT, SystemShortName TEXT, SystemFamilyID INTEGER,
 SystemProjectionID INTEGER, SystemZone INTEGER,
 Par1 REAL, Par2 REAL, Par3 REAL, Par4 REAL, Par5 REAL, Par6 REAL, Par7 REAL, Par8 REAL, Par9 REAL, Par10 REAL,
 Par11 REAL, Par12 REAL, Par13 REAL, SpheroidID INTEGER, DatumID INTEGER, UnitID INTEGER, SystemNote TEXT);
INSERT INTO System VALUES
 (1, 'Fuso Ovest', 'GB32', 1, 9, 0, 0, 0, 0.9996, 0, 9, 0, 1500000, 0, 0, 0, 0, 0, 0, 5, 150, 2, 'Gauss-Boaga Roma 40 fuso Ovest'),
 (2, 'Fuso Est', 'GB33', 1, 9, 0, 0, 0, 0.9996, 0, 15, 0, 2520000, 0, 0, 0, 0, 0, 0, 5, 150, 2, 'Gauss-Boaga Roma 40 fuso Est'),
 (11, 'Fuso 32', 'UTM32', 2, 1, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 50, 2, 'UTM ED50 fuso 32'),
 (12, 'Fuso 33', 'UTM33', 2, 1, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 50, 2, 'UTM ED50 fuso 33'),
 (13, 'Fuso 34', 'UTM34', 2, 1, 34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 50, 2, 'UTM ED50 fuso 34'),
 (21, 'Fuso 32', 'WGS32', 3, 1, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 21, 196, 2, 'UTM WGS84 fuso 32'),
 (22, 'Fuso 33', 'WGS33', 3, 1, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 21, 196, 2, 'UTM WGS84 fuso 33'),
 (23, 'Fuso 34', 'WGS34', 3, 1, 34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 21, 196, 2, 'UTM WGS84 fuso 34'),
 (31, 'Roma 40', 'DDGB', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 150, 4, 'Geografiche Roma 40'),
 (32, 'ED50', 'DDUTM', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 50, 4, 'Geografiche ED50'),
 (33, 'WGS84', 'DDWGS84', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 21, 196, 4, 'Geografiche WGS84');

COMMIT;
