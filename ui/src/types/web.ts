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

/** As the back end sends it: camelCase keys; a listed certificate has no alternative names. */
export interface Certificate {
  id: string;
  domain: string;
  commonName: string;
  subjectAltNames: string[] | null;
  issuer: string;
  validFrom: string;
  validTo: string;
  serialNumber: string;
  createdAt: string;
  certPath: string;
  keyPath: string;
  formats: CertificateFormats;
}

/** What initialize_ca takes besides the service. */
export interface CaInitOptions {
  commonName: string;
  organization: string;
  organizationalUnit?: string;
  country: string;
  state: string;
  locality: string;
  validityDays: number;
}

/** What issue_certificate takes besides the service. */
export interface IssueRequest {
  domain: string;
  subjectAltNames?: string[];
  validityDays: number;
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
