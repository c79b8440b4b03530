-- The raster exchange server's configuration database (an SQLite file).
-- Theme ids are assigned by the database; every other id is the caller's.
CREATE TABLE Parametri (
  IDParametro INTEGER,
  ParametroValore TEXT
);
CREATE TABLE Utenti (
  IDUtente INTEGER,
  IDGruppo INTEGER,
  UtenteNome TEXT,
  UtentePassword TEXT,
  UtenteNote TEXT
);
CREATE TABLE PermessiUtenti (
  IDUtente INTEGER,
  IDTema INTEGER,
  Permesso INTEGER
);
CREATE TABLE PermessiGruppi (
  IDGruppo INTEGER,
  IDTema INTEGER,
  Permesso INTEGER
);
CREATE TABLE TemiRaster (
  IDTema INTEGER PRIMARY KEY AUTOINCREMENT,
  Nome TEXT,
  Descrizione TEXT,
  Locazione TEXT,
  Cellsize DOUBLE,
  BitsPerPixel INTEGER,
  BlobWidth INTEGER,
  BlobHeight INTEGER,
  Xmin DOUBLE,
  Ymin DOUBLE,
  MaxBlobPerRiga INTEGER,
  TrasparenteR INTEGER,
  TrasparenteG INTEGER,
  TrasparenteB INTEGER,
  DataCreazione DATETIME,
  MaxPiramidLayer INTEGER,
  MinX DOUBLE,
  MinY DOUBLE,
  MaxX DOUBLE,
  MaxY DOUBLE,
  Sistema INTEGER,
  SRS TEXT,
  Scala INTEGER,
  Referente TEXT,
  Note TEXT,
  TipoCompressioneTrasporto INTEGER,
  SottotipoCompressioneTrasporto INTEGER,
  TipoCompressioneMemorizzazione INTEGER,
  SottotipoCompressioneMemorizzazione INTEGER,
  MaxPixelsToSend INTEGER,
  Hierarchy TEXT
);
CREATE TABLE TemiVirtuali (
  IDTemaVirtuale INTEGER,
  MetriPerUnita DOUBLE,
  IDTema0 INTEGER, ScalaMax0 DOUBLE,
  IDTema1 INTEGER, ScalaMax1 DOUBLE,
  IDTema2 INTEGER, ScalaMax2 DOUBLE,
  IDTema3 INTEGER, ScalaMax3 DOUBLE,
  IDTema4 INTEGER, ScalaMax4 DOUBLE,
  IDTema5 INTEGER, ScalaMax5 DOUBLE,
  IDTema6 INTEGER, ScalaMax6 DOUBLE,
  IDTema7 INTEGER, ScalaMax7 DOUBLE,
  IDTema8 INTEGER, ScalaMax8 DOUBLE,
  IDTema9 INTEGER, ScalaMax9 DOUBLE
);
CREATE TABLE TemiAlias (
  IDAlias INTEGER,
  Tema TEXT
);
CREATE TABLE Blob (
  IDTema INTEGER,
  IDLayer INTEGER,
  IDBlob INTEGER,
  Locazione TEXT,
  Xmin DOUBLE,
  Ymin DOUBLE,
  Xmax DOUBLE,
  Ymax DOUBLE,
  CRC DOUBLE,
  CRCcorrente DOUBLE,
  DataCreazione DATETIME,
  DataModifica DATETIME,
  DataUltimoAccesso DATETIME,
  Legenda INTEGER,
  NumeroAccessi INTEGER
);
CREATE INDEX BlobChiave ON Blob (IDTema, IDLayer, IDBlob);
CREATE TABLE Accessi (
  IDUtente INTEGER,
  IDTema INTEGER,
  IDLayer INTEGER,
  IDBlob INTEGER,
  IndirizzoRete TEXT,
  Data DATETIME,
  QuantitaKB DOUBLE,
  TempoElaborazione DOUBLE
);
