// Hosts-file entries and certificates.

export interface HostEntry {
  id: string;
  ip: string;
  hostname: string;
  comment?: string | null;
  enabled: boolean;
}

export interface CertificateFormats {
  pem: string | null;
  crt: string | null;
  key: string | null;
  pfx: string | null;
  jks: string | null;
}

export interface Certificate {
  id: string;
  domain: string;
  common_name: string;
  subject_alt_names: string[] | null;
  issuer: string;
  valid_from: string;
  valid_to: string;
  serial_number: string;
  created_at: string;
  cert_path: string;
  key_path: string;
  formats: CertificateFormats;
}

export interface CaInitResult {
  caCertPath: string;
  caKeyPath: string;
  commonName: string;
  organization: string;
  validityDays: number;
}

export interface CaInfo {
  initialized: boolean;
  caCertPath?: string;
  caKeyPath?: string;
  subject?: string;
  issuer?: string;
  validFrom?: string;
  validTo?: string;
  serialNumber?: string;
}

export interface CaInstalledData {
  installed: boolean;
  certPath?: string;
  reason?: string;
}
