import { describe, expect, it } from "vitest";
import { commonNameOf, readableName } from "./cert-names";

describe("certificate names", () => {
  it.each([
    ["C = CN, ST = Beijing, O = Quoma Development, OU = Development Team, CN = Quoma Local CA", "Quoma Local CA"],
    ["C=CN, O=Quoma Development, CN=Quoma Local CA", "Quoma Local CA"],
    // UTF-8 bytes escaped by openssl
    ["C = CN, CN = \\E6\\B5\\8B\\E8\\AF\\95 CA", "测试 CA"],
    // a quoted organisation with a comma does not end the field early, and an escaped comma stays
    ['C = CN, O = "A, B", CN = x\\, y', "x, y"],
    // a CN look-alike inside another value is not the common name
    ['O = "CN = fake", CN = real', "real"],
    ["CN = a + OU = b", "a"],
  ])("%s", (subject, common) => {
    expect(commonNameOf(subject)).toBe(common);
  });

  it("a name without a common name is shown whole, readable", () => {
    expect(commonNameOf("O = \\E5\\85\\AC\\E5\\8F\\B8")).toBe("O = 公司");
    expect(commonNameOf("")).toBe("");
  });

  it("decodes byte escapes and keeps the rest as printed", () => {
    expect(readableName('C = CN, O = "A, B", CN = \\E6\\B5\\8B')).toBe('C = CN, O = "A, B", CN = 测');
  });
});
