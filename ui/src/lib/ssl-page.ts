// The certificate page's rules: the two forms, the certificate files offered, and the trust
// guide's commands for each platform.
import type { CaInitOptions, IssueRequest } from "./commands/certificates";
import type { Certificate } from "@/types/web";

export type CaForm = Required<CaInitOptions>;

export const CA_FORM_DEFAULTS: CaForm = {
  commonName: "Quoma Local CA",
  organization: "Quoma Development",
  organizationalUnit: "Development Team",
  country: "CN",
  state: "Beijing",
  locality: "Beijing",
  validityDays: 3650,
};

const inRange = (n: number, low: number, high: number) => Number.isInteger(n) && n >= low && n <= high;

/** Whether the CA form may be sent: every required field filled, 365 to 7300 days. */
export function caFormReady(form: CaForm): boolean {
  const required = [form.commonName, form.organization, form.country, form.state, form.locality];
  return (
    required.every((value) => value.trim() !== "") &&
    form.country.length <= 2 &&
    inRange(form.validityDays, 365, 7300)
  );
}

/** The country code as typed: at most two characters, upper case. */
export function countryInput(text: string): string {
  return text.toUpperCase().slice(0, 2);
}

export interface IssueForm {
  domain: string;
  validityDays: number;
  subjectAltNames: string[];
  sanInput: string;
}

export const ISSUE_FORM_DEFAULTS: IssueForm = {
  domain: "",
  validityDays: 365,
  subjectAltNames: [],
  sanInput: "",
};

export function issueFormReady(form: IssueForm): boolean {
  return form.domain.trim() !== "" && inRange(form.validityDays, 1, 825);
}

/** Appends the field's text to the names unless it is empty or listed already; empties the field. */
export function addSubjectAltName(form: IssueForm): IssueForm {
  const name = form.sanInput;
  const listed = name === "" || form.subjectAltNames.includes(name);
  return {
    ...form,
    subjectAltNames: listed ? form.subjectAltNames : [...form.subjectAltNames, name],
    sanInput: "",
  };
}

/** The request of issue_certificate: no subjectAltNames key for an empty list. */
export function issueRequest(form: IssueForm): IssueRequest {
  const request: IssueRequest = {
    domain: form.domain,
    validityDays: form.validityDays,
  };
  if (form.subjectAltNames.length > 0) request.subjectAltNames = [...form.subjectAltNames];
  return request;
}

export interface CertificateFileRow {
  label: string;
  path: string;
}

/** The files of a certificate that the page offers, in the list's order. */
export function certificateFileRows(certificate: Certificate): CertificateFileRow[] {
  const { pem, crt, key, pfx } = certificate.formats;
  const rows: CertificateFileRow[] = [];
  if (pem) rows.push({ label: "PEM (Nginx/Apache)", path: pem });
  if (crt && key) rows.push({ label: "CRT + KEY (通用)", path: crt });
  if (pfx) rows.push({ label: "PFX (IIS/Windows)", path: pfx });
  return rows;
}

export type TrustPlatform = "mac" | "windows" | "linux";

/** The guide shown for the platform name the web view reports; none for another system. */
export function trustPlatformOf(platformName: string): TrustPlatform | undefined {
  if (platformName.includes("Mac")) return "mac";
  if (platformName.includes("Win")) return "windows";
  if (platformName.includes("Linux")) return "linux";
  return undefined;
}

// The path comes from the user's data-root setting: inside the double quotes it stays one word,
// whatever it holds, for the shell ($, `, ", \ escaped) and for PowerShell ($, `, " escaped).
const shellQuoted = (path: string) => `"${path.replace(/["$`\\]/g, "\\$&")}"`;
const powershellQuoted = (path: string) => `"${path.replace(/["$`]/g, "`$&")}"`;

export function trustCommands(certPath: string) {
  const path = shellQuoted(certPath);
  return {
    mac: `sudo security add-trusted-cert -d -r trustRoot -k /Library/Keychains/System.keychain ${path}`,
    windows: `Import-Certificate -FilePath ${powershellQuoted(certPath)} -CertStoreLocation Cert:\\LocalMachine\\Root`,
    debian: `sudo cp ${path} /usr/local/share/ca-certificates/quoma-ca.crt && sudo update-ca-certificates`,
    redhat: `sudo cp ${path} /etc/pki/ca-trust/source/anchors/quoma-ca.crt && sudo update-ca-trust`,
  };
}
