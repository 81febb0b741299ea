// What the frame draws only when asked: the service pages (MongoDB's with its YAML reader),
// the settings dialog and the assistant panel. They come in one file, fetched the first
// time any of them is drawn: every file served is compressed on its own, and separate
// small files would cost more of the page's size budget than they save.
export { AssistantPanel } from "@/components/assistant/assistant-panel";
export { SettingsDialog } from "@/components/settings/settings-dialog";
export { CustomServicePage } from "@/components/service-pages/custom-service-page";
export { HostsPage } from "@/components/service-pages/hosts-page";
export { MongodbPage } from "@/components/service-pages/mongodb-page";
export { MysqlFamilyPage } from "@/components/service-pages/mysql-family-page";
export { NginxPage } from "@/components/service-pages/nginx-page";
export { NodejsPage } from "@/components/service-pages/nodejs-page";
export { PostgresqlPage } from "@/components/service-pages/postgresql-page";
export { PythonPage } from "@/components/service-pages/python-page";
export { SslPage } from "@/components/service-pages/ssl-page";
