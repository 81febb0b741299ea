import { describe, expect, it } from "vitest";
import type { Certificate, CertificateFormats } from "@/types/web";
import {
  addSubjectAltName,
  CA_FORM_DEFAULTS,
  caFormReady,
  certificateFileRows,
  countryInput,
  ISSUE_FORM_DEFAULTS,
  issueFormReady,
  issueRequest,
  trustCommands,
  trustPlatformOf,
} from "./ssl-page";

describe("certificate forms", () => {
  it.each([
    { name: "the defaults", changes: {}, ready: true },
    { name: "365 days", changes: { validityDays: 365 }, ready: true },
    { name: "7300 days", changes: { validityDays: 7300 }, ready: true },
    { name: "364 days", changes: { validityDays: 364 }, ready: false },
    { name: "7301 days", changes: { validityDays: 7301 }, ready: false },
    { name: "an empty number", changes: { validityDays: Number.NaN }, ready: false },
    { name: "an empty common name", changes: { commonName: "  " }, ready: false },
    { name: "an empty locality", changes: { locality: "" }, ready: false },
    { name: "an empty unit (optional)", changes: { organizationalUnit: "" }, ready: true },
  ])("CA form: $name", ({ changes, ready }) => {
    expect(caFormReady({ ...CA_FORM_DEFAULTS, ...changes })).toBe(ready);
  });

  it.each([
    ["cn", "CN"],
    ["usa", "US"],
    ["d", "D"],
  ])("the country %s is kept as %s", (typed, kept) => {
    expect(countryInput(typed)).toBe(kept);
  });

  it.each([
    { domain: "localhost", validityDays: 365, ready: true },
    { domain: "a.local", validityDays: 1, ready: true },
    { domain: "a.local", validityDays: 825, ready: true },
    { domain: "a.local", validityDays: 826, ready: false },
    { domain: "a.local", validityDays: 0, ready: false },
    { domain: " ", validityDays: 365, ready: false },
  ])("issue form: $domain for $validityDays days", ({ domain, validityDays, ready }) => {
    expect(issueFormReady({ ...ISSUE_FORM_DEFAULTS, domain, validityDays })).toBe(ready);
  });

  it("alternative names: empty text and a name already listed are not added; the field empties", () => {
    let form = { ...ISSUE_FORM_DEFAULTS, sanInput: "api.local" };
    form = addSubjectAltName(form);
    form = addSubjectAltName({ ...form, sanInput: "api.local" });
    form = addSubjectAltName({ ...form, sanInput: "" });
    form = addSubjectAltName({ ...form, sanInput: "www.local" });
    expect(form.subjectAltNames).toEqual(["api.local", "www.local"]);
    expect(form.sanInput).toBe("");
  });

  it("the request leaves subjectAltNames out when there are none, and sends the domain as typed", () => {
    const none = issueRequest({ ...ISSUE_FORM_DEFAULTS, domain: " my.local" });
    expect(none).toEqual({ domain: " my.local", validityDays: 365 });
    expect("subjectAltNames" in none).toBe(false);
    expect(issueRequest({ ...ISSUE_FORM_DEFAULTS, domain: "a", subjectAltNames: ["b"] })).toEqual({
      domain: "a",
      subjectAltNames: ["b"],
      validityDays: 365,
    });
  });
});

function certificate(formats: Partial<CertificateFormats>): Certificate {
  return {
    id: "1",
    domain: "a.local",
    commonName: "a.local",
    subjectAltNames: null,
    issuer: "",
    validFrom: "",
    validTo: "",
    serialNumber: "",
    createdAt: "",
    certPath: "",
    keyPath: "",
    formats: { pem: null, crt: null, key: null, pfx: null, jks: null, ...formats },
  };
}

describe("certificate files offered", () => {
  it.each([
    {
      name: "all files",
      formats: { pem: "/c/full.pem", crt: "/c/a.crt", key: "/c/a.key", pfx: "/c/a.pfx" },
      rows: [
        ["PEM (Nginx/Apache)", "/c/full.pem"],
        ["CRT + KEY (通用)", "/c/a.crt"],
        ["PFX (IIS/Windows)", "/c/a.pfx"],
      ],
    },
    {
      name: "no PFX",
      formats: { pem: "/c/full.pem", crt: "/c/a.crt", key: "/c/a.key" },
      rows: [
        ["PEM (Nginx/Apache)", "/c/full.pem"],
        ["CRT + KEY (通用)", "/c/a.crt"],
      ],
    },
    { name: "a CRT without its key", formats: { crt: "/c/a.crt" }, rows: [] },
  ])("$name", ({ formats, rows }) => {
    expect(certificateFileRows(certificate(formats)).map((r) => [r.label, r.path])).toEqual(rows);
  });
});

describe("trust guide", () => {
  it.each([
    ["MacIntel", "mac"],
    ["Win32", "windows"],
    ["Linux x86_64", "linux"],
    ["FreeBSD amd64", undefined],
  ])("platform %s shows the %s guide", (platform, guide) => {
    expect(trustPlatformOf(platform)).toBe(guide);
  });

  it("names the CA certificate in double quotes", () => {
    const c = trustCommands("/home/u/.quoma/services/ssl/ca/ca.crt");
    expect(c.debian).toBe(
      'sudo cp "/home/u/.quoma/services/ssl/ca/ca.crt" /usr/local/share/ca-certificates/quoma-ca.crt && sudo update-ca-certificates',
    );
    expect(c.redhat).toBe(
      'sudo cp "/home/u/.quoma/services/ssl/ca/ca.crt" /etc/pki/ca-trust/source/anchors/quoma-ca.crt && sudo update-ca-trust',
    );
    expect(c.mac).toBe(
      'sudo security add-trusted-cert -d -r trustRoot -k /Library/Keychains/System.keychain "/home/u/.quoma/services/ssl/ca/ca.crt"',
    );
    expect(c.windows).toBe(
      'Import-Certificate -FilePath "/home/u/.quoma/services/ssl/ca/ca.crt" -CertStoreLocation Cert:\\LocalMachine\\Root',
    );
  });

  it("a path that holds shell syntax stays one quoted word", () => {
    const c = trustCommands('/data/a"b$(id)`x`\\c/ca.crt');
    expect(c.debian.startsWith('sudo cp "/data/a\\"b\\$(id)\\`x\\`\\\\c/ca.crt" ')).toBe(true);
    expect(c.windows.startsWith('Import-Certificate -FilePath "/data/a`"b`$(id)``x``\\c/ca.crt" ')).toBe(true);
  });
});
