// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { ServicePage } from "./service-page";

const environment: PageEnvironment = {
  id: "A",
  name: "A",
  status: "inactive",
  createdAt: "t",
  updatedAt: "t",
  serviceDatas: [],
};
const record = (type: string) =>
  ({ id: "s", name: type, type, version: "1", status: "inactive", createdAt: "t", updatedAt: "t" }) as ServiceData;

describe("the page of the selected service", () => {
  afterEach(cleanup);

  it.each([
    ["nodejs", "语言运行时"],
    ["python", "语言运行时"],
    ["mongodb", "MongoDB"],
    ["mariadb", "MySQL / MariaDB"],
    ["mysql", "MySQL / MariaDB"],
    ["postgresql", "PostgreSQL"],
    ["nginx", "Nginx / Hosts"],
    ["host", "Nginx / Hosts"],
    ["ssl", "证书"],
    ["custom", "自定义服务"],
    ["redis", "系统仪表盘"],
  ])("%s shows %s", (type, title) => {
    render(<ServicePage selectedEnvironment={environment} serviceData={record(type)} />);
    expect(screen.getByText(title)).toBeTruthy();
  });

  it("no selected service shows the dashboard", () => {
    render(<ServicePage selectedEnvironment={environment} serviceData={undefined} />);
    expect(screen.getByText("系统仪表盘")).toBeTruthy();
  });
});
