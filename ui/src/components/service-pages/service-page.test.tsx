// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetPage, useFakeHost } from "@/test/reset";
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
  beforeEach(() => {
    resetPage();
    useFakeHost({ get_system_info: () => new Promise(() => {}) });
  });
  afterEach(cleanup);

  it.each([
    ["nodejs", "仓库和前缀配置"],
    ["python", "Pip 配置"],
    ["mongodb", "MongoDB 服务状态"],
    ["mariadb", "MariaDB 服务状态"],
    ["mysql", "MySQL 服务状态"],
    ["postgresql", "服务未激活，请先激活服务后再进行配置"],
    ["nginx", "Nginx 配置"],
    ["host", "Hosts 文件管理"],
    ["ssl", "证书颁发机构 (CA)"],
    ["custom", "路径配置"],
    ["redis", "加载系统信息中..."],
  ])("%s shows %s", (type, title) => {
    render(<ServicePage selectedEnvironment={environment} serviceData={record(type)} />);
    expect(screen.getByText(title)).toBeTruthy();
  });

  it("no selected service shows the dashboard", () => {
    render(<ServicePage selectedEnvironment={environment} serviceData={undefined} />);
    expect(screen.getByTestId("system-dashboard")).toBeTruthy();
  });
});
