// Picks the page of the selected service by its type.
import type { ComponentType } from "react";
import { SystemDashboard } from "@/components/dashboard/system-dashboard";
import { ServicePageFrame } from "@/components/services/service-page-frame";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { CustomServicePage } from "./custom-service-page";
import { HostsPage } from "./hosts-page";
import { MongodbPage } from "./mongodb-page";
import { MysqlFamilyPage } from "./mysql-family-page";
import { NginxPage } from "./nginx-page";
import { NodejsPage } from "./nodejs-page";
import { PostgresqlPage } from "./postgresql-page";
import { PythonPage } from "./python-page";
import { SslPage } from "./ssl-page";

export interface ServicePageProps {
  selectedEnvironment?: PageEnvironment | undefined;
  serviceData: ServiceData;
}

type PageKind = "runtime" | "mongodb" | "mysql-family" | "postgresql" | "web" | "ssl" | "custom";

/** Which page each service type gets, and whether it is given the selected environment. */
export const SERVICE_PAGE_TABLE: Record<string, { kind: PageKind; withEnvironment: boolean }> = {
  nodejs: { kind: "runtime", withEnvironment: true },
  python: { kind: "runtime", withEnvironment: true },
  mongodb: { kind: "mongodb", withEnvironment: true },
  mariadb: { kind: "mysql-family", withEnvironment: true },
  mysql: { kind: "mysql-family", withEnvironment: true },
  postgresql: { kind: "postgresql", withEnvironment: true },
  nginx: { kind: "web", withEnvironment: true },
  host: { kind: "web", withEnvironment: true },
  ssl: { kind: "ssl", withEnvironment: true },
  custom: { kind: "custom", withEnvironment: true },
};

function RuntimePage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  const Body = serviceData.type === "python" ? PythonPage : NodejsPage;
  return (
    <ServicePageFrame serviceData={serviceData}>
      <Body selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </ServicePageFrame>
  );
}

function WebPage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  const Body = serviceData.type === "host" ? HostsPage : NginxPage;
  return (
    <ServicePageFrame serviceData={serviceData}>
      <Body selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </ServicePageFrame>
  );
}

function CertificatePage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  return (
    <ServicePageFrame serviceData={serviceData}>
      <SslPage selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </ServicePageFrame>
  );
}

function CustomPage({ serviceData }: ServicePageProps) {
  return (
    <ServicePageFrame serviceData={serviceData}>
      <CustomServicePage serviceData={serviceData} />
    </ServicePageFrame>
  );
}

/**
 * The server pages hold polls and forms of one record: a page of another record (or of the
 * same record in another environment) starts afresh.
 */
function ServerPage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  const key = `${selectedEnvironment.id}/${serviceData.id}`;
  const props = { selectedEnvironment, serviceData };
  let body;
  if (serviceData.type === "mongodb") body = <MongodbPage key={key} {...props} />;
  else if (serviceData.type === "postgresql") body = <PostgresqlPage key={key} {...props} />;
  else if (serviceData.type === "mysql" || serviceData.type === "mariadb") {
    body = <MysqlFamilyPage key={key} engine={serviceData.type} {...props} />;
  }
  return <ServicePageFrame serviceData={serviceData}>{body}</ServicePageFrame>;
}

const PAGES: Record<PageKind, ComponentType<ServicePageProps>> = {
  runtime: RuntimePage,
  mongodb: ServerPage,
  "mysql-family": ServerPage,
  postgresql: ServerPage,
  web: WebPage,
  ssl: CertificatePage,
  custom: CustomPage,
};

export function ServicePage({
  selectedEnvironment,
  serviceData,
}: {
  selectedEnvironment: PageEnvironment | undefined;
  serviceData: ServiceData | undefined;
}) {
  const entry = serviceData ? SERVICE_PAGE_TABLE[serviceData.type] : undefined;
  if (!serviceData || !selectedEnvironment || !entry) return <SystemDashboard />;
  const Page = PAGES[entry.kind];
  return (
    <Page
      serviceData={serviceData}
      selectedEnvironment={entry.withEnvironment ? selectedEnvironment : undefined}
    />
  );
}
